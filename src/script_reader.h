// Reads the listed scripts, one at a time, in list order. The run tells the
// reader which scripts come next (plan), then opens and reads each in turn;
// a reader may read the planned scripts ahead, all in one request to the
// kernel (io_uring on Linux), or read each as its turn comes.
#ifndef LUA_BUNDLE_SCRIPT_READER_H_
#define LUA_BUNDLE_SCRIPT_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"

class ScriptReader {
 public:
  // Read-ahead where the system and the build have it and `fs` is the real
  // one; plain reads otherwise, and where io_uring is refused, without a word.
  static std::unique_ptr<ScriptReader> create(FileSystem& fs);
  virtual ~ScriptReader() = default;

  // How many scripts a plan should hold.
  virtual size_t batch_size() const = 0;
  // The scripts to be opened next, in order; the last plan's are done with.
  // `paths` is kept, not copied, until the next plan.
  virtual void plan(const std::vector<std::string>& paths) = 0;
  // Opens the next script of the plan. *info says what it is, as far as the
  // reader knows. On failure *err is the reason.
  virtual bool open(FileInfo* info, std::string* err) = 0;
  // Passes over the next script of the plan without opening it.
  virtual void skip() = 0;
  // Reads on in the script opened last; *got is 0 only at its end. A
  // regular file ends at the size it had when it was opened.
  virtual bool read(char* buf, size_t n, size_t* got, std::string* err) = 0;
  // Done with it; a failure to close shows up here.
  virtual bool close(std::string* err) = 0;
};

// Reads each script as its turn comes, through `fs`.
std::unique_ptr<ScriptReader> make_plain_reader(FileSystem& fs);

#endif  // LUA_BUNDLE_SCRIPT_READER_H_
