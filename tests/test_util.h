// Real folders and their bytes, for tests that compare them exactly.
#ifndef LUA_BUNDLE_TEST_UTIL_H_
#define LUA_BUNDLE_TEST_UTIL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editions.h"
#include "output.h"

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

// The bundle of edition i and the suffix its scripts' names get.
inline std::string bundle_name(size_t i) { return std::string(kEditions[i].bundle); }
inline std::string suffix(size_t i) { return std::string(kEditions[i].suffix); }

// The bytes the tool writes for one script: its section of a bundle.
std::string section(const std::string& path, const std::string& script);

// The names of the temporary files (*.tmp) right in a folder, and in it
// and every folder below it.
std::vector<std::string> temp_files(const std::string& dir);
std::vector<std::string> temp_files_below(const std::string& dir);

// `text` with the process ids in temporary files' names, which change from
// run to run, spelt "<pid>".
std::string without_pids(const std::string& text);

// Runs a shell command line (POSIX) and returns what it printed on standard
// output; *status is its exit status.
std::string run_shell(const std::string& command, int* status);

// Whether a program of that name is on the PATH (POSIX).
bool have(const std::string& program);

// Every entry below a folder with what identifies it: kind, permission bits
// and content (or link target). Two equal snapshots mean nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir);

// Runs the rest of a scope with `dir` as the working directory.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string before_;
};

// Output kept in memory, as a test's standard output.
class StringOutput : public Output {
 public:
  bool write(std::string_view bytes, std::string*) override {
    text.append(bytes);
    return true;
  }
  bool flush(std::string*) override { return true; }
  std::string text;
};

#endif  // LUA_BUNDLE_TEST_UTIL_H_
