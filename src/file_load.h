#ifndef LUA_BUNDLE_FILE_LOAD_H_
#define LUA_BUNDLE_FILE_LOAD_H_

#include <cstddef>
#include <memory>
#include <string>

// The bytes of one file (the list; scripts are streamed, never held whole).
// The storage is kept between loads and replaced only when it must grow.
struct FileBuffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  size_t capacity = 0;
};

// Reads the file at `path` whole into *buf. On failure *err is the reason
// (the caller names the path). A file that shrinks while it is read gives the
// bytes that were there; a pipe or a file whose size the system does not
// know is read to its end.
bool load_whole_file(const std::string& path, FileBuffer* buf, std::string* err);

#endif  // LUA_BUNDLE_FILE_LOAD_H_
