// An output file that is produced in whole blocks and replaces its old self
// only when committed. It can also compare what is produced against the
// file's current bytes as it goes, so that a file that comes out the same is
// neither written nor replaced, or so that a stale one can be named.
#ifndef LUA_BUNDLE_BUNDLE_STREAM_H_
#define LUA_BUNDLE_BUNDLE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_buffer.h"
#include "staged_file.h"

enum class StreamMode {
  kReplace,        // write every byte to a new file
  kKeepUnchanged,  // compare; write a new file only from the first difference on
  kCheck,          // compare only; never write
};

struct BundleStream {
  // Every write but the last is one whole block; the benchmark found 256 KiB
  // faster than larger blocks.
  static constexpr size_t kBlock = size_t{256} * 1024;

  std::string name;  // for messages
  std::string path;
  StreamMode mode = StreamMode::kReplace;
  StagedFile file;  // open while writing
  bool writing = false;
  PageBuffer buf;
  size_t used = 0;
  uint64_t passed = 0;  // bytes produced before those in buf

  // While comparing: the current file, and where the new bytes first differ
  // from it. `missing` is why the current file could not be read at all.
  OsHandle old = kNoHandle;
  PageBuffer old_buf;
  bool differs = false;
  std::string missing;
  // Where recent sections start, with a caller's tag for each, so that the
  // section holding the first difference can be named.
  struct Mark {
    uint64_t start;
    size_t tag;
  };
  std::vector<Mark> marks;
  bool differs_in_mark = false;
  size_t differs_tag = 0;

  BundleStream() = default;
  ~BundleStream();
  BundleStream(const BundleStream&) = delete;
  BundleStream& operator=(const BundleStream&) = delete;
};

// Starts producing the file at `path`; `name` is how messages call it. On
// failure *err is the reason, without the name.
bool stream_open(BundleStream* stream, const std::string& path, const std::string& name,
                 StreamMode mode, std::string* err);

// Notes that a section tagged `tag` starts at the next byte produced.
void stream_mark(BundleStream* stream, size_t tag);

bool stream_write(BundleStream* stream, const char* data, size_t n, std::string* err);

// Free room at the end of the current block, for reading straight into it.
inline char* stream_room(BundleStream* stream) { return stream->buf.data() + stream->used; }
inline size_t stream_room_size(const BundleStream& stream) {
  return BundleStream::kBlock - stream.used;
}
inline void stream_advance(BundleStream* stream, size_t n) { stream->used += n; }
// Passes on the current block; call when the room is used up.
bool stream_push(BundleStream* stream, std::string* err);

// Passes on the last bytes and, while comparing, settles whether the file
// differs. After it, `writing` tells whether there is a new file to commit.
bool stream_finish(BundleStream* stream, std::string* err);

// Removes a new file that was not committed.
void stream_discard(BundleStream* stream);

#endif  // LUA_BUNDLE_BUNDLE_STREAM_H_
