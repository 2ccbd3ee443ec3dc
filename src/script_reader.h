// Reads the listed scripts, one at a time, in list order. The run tells the
// reader which scripts come next (plan), then opens and reads each in turn.
// Short lists are read plainly, each script at its turn; once a list has
// shown itself long, a plan's scripts are read ahead, all in one request to
// the kernel, where the file system has a ring (io_ring.h).
#ifndef LUA_BUNDLE_SCRIPT_READER_H_
#define LUA_BUNDLE_SCRIPT_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "editions.h"
#include "file_system.h"
#include "script_reader_plain.h"

class AheadReader;

enum class ReadAhead {
  kNever,     // every script at its turn
  kWhenLong,  // at its turn for the first names, ahead once the list is long
  kAlways,    // ahead from the first name, where the file system allows
};

class ScriptReader {
 public:
  // A ring costs more to set up than plain reads of a short list cost: the
  // first names are read plainly, and read-ahead starts only once the list
  // has shown itself long. Measured over lists of 30 to 1,024 names, ring
  // and plain reads cost the same near 90 names; starting the ring after 32
  // keeps a typical 30-name project plain and costs a longer list at most
  // 4% (at 256 names).
  static constexpr size_t kPlainScripts = 32 * kEditionCount;

  ScriptReader(FileSystem& fs, ReadAhead ahead);
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  // How many scripts a plan should hold.
  size_t batch_size() const;
  // The scripts to be opened next, in order; the last plan's are done with.
  // `paths` is kept, not copied, until the next plan.
  void plan(const std::vector<std::string>& paths);
  // Opens the next script of the plan. *info says what it is. On failure
  // *err is the reason.
  bool open(FileInfo* info, std::string* err);
  // Passes over the next script of the plan without opening it.
  void skip();
  // Reads on in the script opened last; *got is 0 only at its end. A
  // regular file ends at the size it had when it was opened.
  bool read(char* buf, size_t n, size_t* got, std::string* err);
  // Done with it; a failure to close shows up here.
  bool close(std::string* err);

 private:
  FileSystem& fs_;
  ReadAhead how_;
  PlainReader plain_;
  std::unique_ptr<AheadReader> ahead_;  // once reading ahead
  bool refused_ = false;                // the file system has no ring: plain to the end
  size_t planned_ = 0;                  // scripts planned so far
  const std::vector<std::string>* paths_ = nullptr;
  size_t next_ = 0;  // the next script of a plain plan
};

#endif  // LUA_BUNDLE_SCRIPT_READER_H_
