#include "file_load.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "file_io.h"

namespace {

// Replaces the storage instead of growing it in place: the old bytes are not
// needed, and copying them would briefly hold two large scripts at once.
bool reserve(FileBuffer* buf, size_t size, std::string* err) {
  if (size <= buf->capacity) return true;
  buf->data.reset();
  buf->capacity = 0;
  char* fresh = new (std::nothrow) char[size];
  if (fresh == nullptr) {
    *err = "file too large to hold in memory";
    return false;
  }
  buf->data.reset(fresh);
  buf->capacity = size;
  return true;
}

bool read_known_size(OsHandle handle, size_t size, FileBuffer* buf, std::string* err) {
  // A file that shrank since its size was taken gives what is left.
  return reserve(buf, size, err) && os_read_full(handle, buf->data.get(), size, &buf->size, err);
}

bool read_to_end(OsHandle handle, FileBuffer* buf, std::string* err) {
  constexpr size_t kFirstChunk = size_t{64} * 1024;
  if (!reserve(buf, kFirstChunk, err)) return false;
  size_t have = 0;
  for (;;) {
    if (have == buf->capacity) {
      if (buf->capacity > std::numeric_limits<size_t>::max() / 2) {
        *err = "file too large to hold in memory";
        return false;
      }
      // Growing must keep the bytes read so far.
      size_t grown = buf->capacity * 2;
      char* fresh = new (std::nothrow) char[grown];
      if (fresh == nullptr) {
        *err = "file too large to hold in memory";
        return false;
      }
      std::copy(buf->data.get(), buf->data.get() + have, fresh);
      buf->data.reset(fresh);
      buf->capacity = grown;
    }
    size_t got = 0;
    if (!os_read(handle, buf->data.get() + have, buf->capacity - have, &got, err)) return false;
    if (got == 0) break;
    have += got;
  }
  buf->size = have;
  return true;
}

}  // namespace

bool load_whole_file(const std::string& path, FileBuffer* buf, std::string* err) {
  buf->size = 0;
  OsHandle handle;
  if (!os_open_read(path, &handle, err)) return false;
  int64_t size = 0;
  bool ok = os_read_size(handle, &size, err);
  if (ok) {
    if (size > 0 && static_cast<uint64_t>(size) >
                        static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
      *err = "file too large to hold in memory";
      ok = false;
    } else if (size > 0) {
      ok = read_known_size(handle, static_cast<size_t>(size), buf, err);
    } else {
      // Size 0 or unknown: pipes, and files such as those under /proc that
      // report no size but have content.
      ok = read_to_end(handle, buf, err);
    }
  }
  std::string close_err;
  if (!os_close(handle, &close_err) && ok) {
    *err = close_err;
    ok = false;
  }
  if (!ok) buf->size = 0;
  return ok;
}
