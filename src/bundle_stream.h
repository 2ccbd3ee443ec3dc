// An output file produced in whole blocks that replaces its old self only
// when committed. It can also compare what is produced against the file's
// current bytes as it goes, so that a file that comes out the same is not
// replaced, or so that a stale one can be named.
//
// Under kKeepUnchanged the new bytes go to the new file as they are
// compared, and the new file is dropped at the end if nothing differed: no
// byte of the new file ever comes from the old one, which another process
// may change between a comparison and a copy.
#ifndef LUA_BUNDLE_BUNDLE_STREAM_H_
#define LUA_BUNDLE_BUNDLE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "page_buffer.h"
#include "run_mode.h"
#include "staged_file.h"

// Where the bytes produced first differ from the current file's.
struct Difference {
  enum class Kind {
    kNone,
    kMissing,  // the current file could not be read at all: `reason`
    kSection,  // in the section of `path`, listed on list line `line`
    kLonger,   // the current file goes on after the last byte produced
  } kind = Kind::kNone;
  std::string reason;
  std::string path;
  size_t line = 0;
};

// Sees every byte an output is made of, as it is produced.
class ByteTap {
 public:
  virtual ~ByteTap() = default;
  virtual void bytes(const char* data, size_t n) = 0;
};

class BundleStream {
 public:
  // Every write but the last is one whole block; the benchmark found 256 KiB
  // faster than larger blocks.
  static constexpr size_t kBlock = size_t{256} * 1024;

  // Messages spell paths as the folder the tool was started in does, which
  // spells the working folder `shown_prefix`.
  BundleStream(FileSystem& fs, const std::string& shown_prefix)
      : fs_(fs), file_(fs, shown_prefix) {}
  ~BundleStream() {
    std::string ignored;
    discard(&ignored);
  }
  BundleStream(const BundleStream&) = delete;
  BundleStream& operator=(const BundleStream&) = delete;

  // Starts producing the file at `path`. On failure *err is the reason,
  // without the path. Under kCheck a file that exists but cannot be read
  // (no permission, not a regular file) is such a failure; one that does
  // not exist is simply out of date.
  bool open(const std::string& path, Mode mode, std::string* err);

  // Notes that the section of `path`, listed on list line `line`, starts at
  // the next byte produced.
  void mark(const std::string& path, size_t line);

  bool write(const char* data, size_t n, std::string* err);
  bool write(std::string_view text, std::string* err) {
    return write(text.data(), text.size(), err);
  }

  // Free room at the end of the current block, for reading straight into it.
  char* room() { return buf_.data() + used_; }
  size_t room_size() const { return kBlock - used_; }
  void advance(size_t n) {
    observe(room(), n);
    used_ += n;
  }

  // Every byte produced from now on is also shown to `tap`.
  void set_tap(ByteTap* tap) { tap_ = tap; }
  // Passes on the current block; call when the room is used up.
  bool push(std::string* err);

  // Passes on the last bytes and, while comparing, settles whether the file
  // differs. After it, writing() tells whether there is a new file to commit.
  bool finish(std::string* err);

  // Removes a new file that was not committed; false, with *warning
  // naming it, when it cannot be.
  bool discard(std::string* warning);

  bool writing() const { return writing_; }
  // A temporary file that could not be removed, named for a warning.
  const std::string& leftover() const { return leftover_; }
  StagedFile& file() { return file_; }
  const Difference& difference() const { return difference_; }

 private:
  struct Mark {
    uint64_t start;
    size_t line;
    std::string path;
  };

  bool start_writing(const std::string& path, std::string* err);
  bool open_old(const std::string& path, std::string* err, bool* missing);
  bool read_old(size_t n, size_t* got, std::string* err);
  void close_old();
  void note_difference(uint64_t at, bool within_sections);
  bool compare_block(std::string* err);
  // A new file is needed after all, and could not be made at open.
  bool need_new_file(std::string* err);
  void observe(const char* data, size_t n) {
    if (tap_ != nullptr) tap_->bytes(data, n);
  }
  bool comparing() const {
    return mode_ != Mode::kWrite && difference_.kind == Difference::Kind::kNone;
  }

  FileSystem& fs_;
  Mode mode_ = Mode::kWrite;
  PageBuffer buf_;
  // Bytes produced so far: passed_ gone on (written or compared), used_ in
  // buf_. While writing, the new file holds the first passed_ of them; while
  // comparing, they equal the current file's first passed_ bytes.
  uint64_t passed_ = 0;
  size_t used_ = 0;
  bool writing_ = false;
  StagedFile file_;  // open while writing
  // Under kKeepUnchanged, why no new file could be made at open: fine as
  // long as nothing differs.
  std::string cannot_write_;
  // While comparing: the current file, and the sections that start in the
  // block being compared (and the one before it), to name the difference.
  OsHandle old_ = kNoHandle;
  PageBuffer old_buf_;
  std::vector<Mark> marks_;
  Difference difference_;
  ByteTap* tap_ = nullptr;
  std::string leftover_;
};

#endif  // LUA_BUNDLE_BUNDLE_STREAM_H_
