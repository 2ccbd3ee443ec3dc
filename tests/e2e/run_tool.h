// Real runs of the built tool, in a folder of the test's, with what it
// printed and how it ended.
#ifndef LUA_BUNDLE_TESTS_E2E_RUN_TOOL_H_
#define LUA_BUNDLE_TESTS_E2E_RUN_TOOL_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

struct RunOptions {
  std::vector<std::string> args;    // the tool's arguments
  std::string stdout_path;          // empty: captured
  long file_size_limit = -1;        // RLIMIT_FSIZE in bytes, as `ulimit -f` sets it
  bool stdout_broken_pipe = false;  // a pipe whose reader has gone
  int umask = 022;
  std::string stdin_text;  // fed on standard input; empty: the null device
  std::string stdin_path;  // or this file
  // POSIX only:
  std::vector<int> closed;        // standard streams the tool starts without
  bool stderr_to_stdout = false;  // one shared stream, as with 2>&1
  int user = -1;                  // run as this user and group id (the test must be root)
  std::string tmpdir;             // TMPDIR for the tool
  int timeout_seconds = 60;       // then the tool is killed
  // io_uring refused with EPERM by a seccomp filter, as container runtimes
  // do: its setup, or only its submissions.
  enum class Refuse { kNothing, kSetup, kSubmissions } refuse_io_uring = Refuse::kNothing;
  long address_space_limit = -1;  // RLIMIT_AS in bytes, as `ulimit -v` sets it
  // Standard output a pipe in non-blocking mode, read slowly: writes that
  // would block fail with EAGAIN unless the tool waits for the reader.
  bool stdout_nonblocking_pipe = false;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  long peak_kib = 0;  // peak resident memory (POSIX)
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Whether the memory a run takes can be measured: not under a wrapper such
// as valgrind, nor with the sanitizers built in.
inline bool memory_is_measured() {
#ifdef LUA_BUNDLE_TEST_SANITIZED
  return false;
#else
  return std::getenv("LUA_BUNDLE_TEST_WRAPPER") == nullptr;
#endif
}

// How much more a run's peak resident memory may be than a run's on a small
// part of the same input, where the memory must not grow with the input:
// room for the noise of the allocator and of the kernel's count, a few
// hundred KiB from run to run. Each run's peak also holds what the test
// process had when it forked, the same for both when the input is written
// to files first and let go of; a peak is compared only with another.
constexpr long kPeakNoiseKib = 2 * 1024;

// Runs the built tool with `dir` as its working directory.
RunResult run_tool(const std::string& dir, const RunOptions& options = {});

// The same with these arguments and nothing else asked.
inline RunResult run(const std::string& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return run_tool(dir, options);
}

// A user id and group that no account here has.
constexpr int kOtherUser = 4242;

// The same, started in the background; finish_tool waits for it.
struct RunningTool {
  int pid = -1;
  void* process = nullptr;  // the process handle on Windows
  std::string out_path, err_path;
  bool out_captured = true;
  int timeout_seconds = 60;
  TempDir* capture = nullptr;
  void* reader = nullptr;  // what reads a pipe on standard output
};
RunningTool start_tool(const std::string& dir, const RunOptions& options = {});
RunResult finish_tool(RunningTool* tool);

#endif  // LUA_BUNDLE_TESTS_E2E_RUN_TOOL_H_
