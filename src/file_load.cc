/*
 * Reads a file into one heap buffer through a FileSystem. load_whole_file opens and closes the
 * handle, and read_file picks the way by the reported size: a known size gets one exact buffer,
 * anything else goes to read_to_end, which doubles its buffer as it fills.
 */
#include "file_load.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace {

constexpr const char* kTooLarge = "file too large to hold in memory";

// Uses nothrow so that lack of memory becomes an error message, not an exception. Size 0 still
// gets one byte, and an old buffer is freed only once the new one exists.
bool allocate(size_t size, std::unique_ptr<char[]>* data, std::string* err) {
  char* fresh = new (std::nothrow) char[size == 0 ? 1 : size];
  if (fresh == nullptr) {
    *err = kTooLarge;
    return false;
  }
  data->reset(fresh);
  return true;
}

bool read_to_end(FileSystem& fs, OsHandle handle, FileBuffer* buf, std::string* err) {
  size_t capacity = size_t{64} * 1024;
  if (!allocate(capacity, &buf->data, err)) return false;
  size_t have = 0;
  for (;;) {
    // A pipe giving exactly 64 KiB still grows the buffer to 128 KiB, because the end shows only
    // when a further read gives 0.
    if (have == capacity) {
      if (capacity > std::numeric_limits<size_t>::max() / 2) {
        *err = kTooLarge;
        return false;
      }
      // Growing must keep the bytes read so far.
      std::unique_ptr<char[]> grown;
      if (!allocate(capacity * 2, &grown, err)) return false;
      std::copy(buf->data.get(), buf->data.get() + have, grown.get());
      buf->data = std::move(grown);
      capacity *= 2;
    }
    size_t got = 0;
    if (!fs.read(handle, buf->data.get() + have, capacity - have, &got, err)) return false;
    if (got == 0) break;
    have += got;
  }
  buf->size = have;
  return true;
}

bool read_file(FileSystem& fs, OsHandle handle, FileBuffer* buf, std::string* err) {
  if (!fs.info(handle, &buf->info, err)) return false;
  if (buf->info.kind == FileInfo::Kind::kDirectory) {
    *err = "Is a directory";
    return false;
  }
  const int64_t size = buf->info.size;
  // Size 0 or unknown: pipes, and files such as those under /proc that
  // report no size but have content.
  if (size <= 0) return read_to_end(fs, handle, buf, err);
  if (static_cast<uint64_t>(size) >
      static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    *err = kTooLarge;
    return false;
  }
  // A file that shrank since its size was taken gives what is left.
  return allocate(static_cast<size_t>(size), &buf->data, err) &&
         fs.read_full(handle, buf->data.get(), static_cast<size_t>(size), &buf->size, err);
}

}  // namespace

bool load_whole_file(FileSystem& fs, const std::string& path, FileBuffer* buf, std::string* err,
                     FileFailure* failure) {
  buf->size = 0;
  OsHandle handle;
  if (!fs.open(path, Access::kRead, &handle, err, failure)) return false;
  bool ok = read_file(fs, handle, buf, err);
  std::string close_err;
  // A failed close counts only after a good read; otherwise the read's reason stays in *err.
  if (!fs.close(handle, &close_err) && ok) {
    *err = close_err;
    ok = false;
  }
  if (!ok) buf->size = 0;
  return ok;
}
