// Real folders and real runs of the built tool, for tests that compare bytes.
#ifndef LUA_BUNDLE_TEST_UTIL_H_
#define LUA_BUNDLE_TEST_UTIL_H_

#include <map>
#include <string>
#include <vector>

// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes bytes to a file, creating the folders on the way.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// The bundles and the edition each one gets, in the tool's order.
inline const char* const kBundles[] = {"all_test.lua", "all_test.lua.eng", "all_test.lua.eu"};
inline const char* const kSuffixes[] = {"", ".eng", ".eu"};

// The bytes the tool writes for one script: its section of a bundle.
std::string section(const std::string& path, const std::string& script);

// The names of the temporary files (*.tmp) right in a folder.
std::vector<std::string> temp_files(const std::string& dir);

// Runs a shell command line (POSIX) and returns what it printed on standard
// output; *status is its exit status.
std::string run_shell(const std::string& command, int* status);

// Every entry below a folder with what identifies it: kind, permission bits
// and content (or link target). Two equal snapshots mean nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir);

struct RunOptions {
  std::vector<std::string> args;    // the tool's arguments
  std::string stdout_path;          // empty: captured
  long file_size_limit = -1;        // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  bool stdout_broken_pipe = false;  // a pipe whose reader has gone
  int umask = 022;
  // POSIX only:
  std::vector<int> closed;        // standard streams the tool starts without
  bool stderr_to_stdout = false;  // one shared stream, as with 2>&1
  int user = -1;                  // run as this user and group id (the test must be root)
  std::string tmpdir;             // TMPDIR for the tool
  std::string stdin_text;         // fed on standard input; empty: the null device
  int timeout_seconds = 60;       // then the tool is killed
  bool deny_io_uring = false;     // io_uring_setup fails with EPERM, as in many containers
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  long peak_kib = 0;  // peak resident memory (POSIX)
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs the built tool with `dir` as its working directory.
RunResult run_tool(const std::string& dir, const RunOptions& options = {});

// The same, started in the background; finish_tool waits for it.
struct RunningTool {
  int pid = -1;
  void* process = nullptr;  // the process handle on Windows
  std::string out_path, err_path;
  bool out_captured = true;
  int timeout_seconds = 60;
  TempDir* capture = nullptr;
};
RunningTool start_tool(const std::string& dir, const RunOptions& options = {});
RunResult finish_tool(RunningTool* tool);

#endif  // LUA_BUNDLE_TEST_UTIL_H_
