// Read-ahead through a ring (io_ring.h). A plan's scripts are opened in one
// submission, without waiting on any (a FIFO is opened without waiting for
// its writer); each is then known by its identity, kind and size, looked at
// on the open file, before a byte of it is used. The regular ones are read,
// all in a second submission, each for the size it had when it was opened.
// Anything else (a FIFO, a device) is read plainly at its turn, so nothing
// ever waits on a later script while an earlier one is unfinished.
#ifndef LUA_BUNDLE_SCRIPT_READER_AHEAD_H_
#define LUA_BUNDLE_SCRIPT_READER_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editions.h"
#include "file_system.h"
#include "io_ring.h"
#include "page_buffer.h"
#include "script_reader_plain.h"

class AheadReader {
 public:
  static constexpr size_t kNames = 8;
  static constexpr size_t kScripts = kNames * kEditionCount;

  // Devices and folders are read through `plain`.
  AheadReader(FileSystem& fs, std::unique_ptr<IoRing> ring, PlainReader& plain);
  ~AheadReader();
  AheadReader(const AheadReader&) = delete;
  AheadReader& operator=(const AheadReader&) = delete;

  // Opens the first kScripts of `paths` ahead and reads the regular ones.
  // Where the ring refuses a submission the plan is read plainly, and
  // refused() tells the caller not to plan here again.
  void plan(const std::vector<std::string>& paths);
  bool refused() const { return refused_; }
  bool open(FileInfo* info, std::string* err);
  void skip() { ++next_; }
  bool read(char* buf, size_t n, size_t* got, std::string* err);
  bool close(std::string* err);

 private:
  struct Ahead {
    OsHandle handle = kNoHandle;
    std::string error;   // from opening, looking or reading ahead
    bool plain = false;  // to be opened and read plainly at its turn
    FileInfo info;
    char* buf = nullptr;  // its bytes read ahead, if any
    size_t got = 0;
  };
  enum Step : uint64_t { kOpen, kRead, kClose, kSteps };
  static uint64_t tag(size_t i, Step step) { return i * kSteps + step; }

  bool submit();
  void open_ahead();
  void read_ahead();

  FileSystem& fs_;
  std::unique_ptr<IoRing> ring_;
  PlainReader& plain_;
  PageBuffer arena_;
  Ahead ahead_[kScripts];
  std::vector<IoRing::Done> done_;
  const std::vector<std::string>* paths_ = nullptr;
  size_t count_ = 0;       // scripts in the plan
  size_t next_ = 0;        // the next script of the plan to open
  size_t current_ = 0;     // the script opened last
  bool on_plain_ = false;  // it is read plainly
  bool refused_ = false;   // a submission failed
  uint64_t taken_ = 0;     // its bytes handed out so far
  uint64_t limit_ = 0;     // and where it ends at the latest
  PageBuffer bounce_;
};

#endif  // LUA_BUNDLE_SCRIPT_READER_AHEAD_H_
