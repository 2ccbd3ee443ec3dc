// An output file produced in whole blocks that replaces its old self only
// when committed. It can also compare what is produced against the file's
// current bytes as it goes, so that a stale one can be named (--check), or
// so that a file that comes out the same is not written at all
// (--keep-unchanged).
//
// Under --keep-unchanged the new bytes are only compared at first: an
// output that comes out the same costs one read of the old file and no
// write. At the first difference a new file is staged, the old file's
// first bytes (those just compared, and so equal to the new ones) are
// copied into it by the kernel, and the rest is written as it comes. No
// byte is ever kept or copied that was not compared: the old file must
// look the same (identity, size and times) right after the copy and again
// at the commit, and where its times cannot tell a change made just now
// (they are that recent), its bytes are read again and checked against a
// hash of each block compared.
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
  // not exist is simply out of date. Under kKeepUnchanged one that cannot
  // be read is replaced, and *warning says why it was not compared.
  bool open(const std::string& path, Mode mode, std::string* err, std::string* warning);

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
  void advance(size_t n) { used_ += n; }

  // Passes on the current block; call when the room is used up.
  bool push(std::string* err);

  // Passes on the last bytes and, while comparing, settles whether the file
  // differs. After it, writing() tells whether there is a new file to commit.
  bool finish(std::string* err);

  // An old file found equal and kept: whether it is still the file that was
  // compared. Asked just before the run's first commit.
  bool still_same(std::string* err);

  // Removes a new file that was not committed; false, with *warning
  // naming it, when it cannot be.
  bool discard(std::string* warning);

  bool writing() const { return writing_; }
  StagedFile& file() { return file_; }
  const Difference& difference() const { return difference_; }

 private:
  struct Mark {
    uint64_t start;
    size_t line;
    std::string path;
  };

  bool start_writing(std::string* err);
  bool open_old(std::string* err, bool* missing);
  void close_old();
  bool compare_block(std::string* err);
  void note_difference(uint64_t at, bool within_sections);
  // The first difference under kKeepUnchanged: a new file, holding the
  // bytes compared so far.
  bool diverge(std::string* err);
  bool unchanged_since_open(std::string* err);
  bool hashes_match(OsHandle handle, uint64_t bytes, std::string* err);
  bool comparing() const {
    return mode_ != Mode::kWrite && difference_.kind == Difference::Kind::kNone;
  }

  FileSystem& fs_;
  std::string path_;
  Mode mode_ = Mode::kWrite;
  PageBuffer buf_;
  // Bytes produced so far: passed_ gone on (written or compared), used_ in
  // buf_. While writing, the new file holds the first passed_ of them; while
  // comparing, they equal the current file's first passed_ bytes.
  uint64_t passed_ = 0;
  size_t used_ = 0;
  bool writing_ = false;
  StagedFile file_;  // open while writing
  // While comparing: the current file as it was opened, and the sections
  // that start in the block being compared (and the one before it), to
  // name the difference.
  OsHandle old_ = kNoHandle;
  bool old_seen_ = false;  // old_info_ holds the file compared
  FileInfo old_info_;
  // The file's times are too recent to show a change made just after its
  // first blocks were compared: until the wall clock reaches
  // times_tell_from_, each block compared is fingerprinted, and those
  // blocks are read again before the file is kept or copied.
  int64_t times_tell_from_ = 0;
  bool hashing_ = false;
  std::vector<uint64_t> hashes_;
  PageBuffer old_buf_;
  std::vector<Mark> marks_;
  Difference difference_;
};

#endif  // LUA_BUNDLE_BUNDLE_STREAM_H_
