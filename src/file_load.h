// A file read whole into memory: the list, and the files of declared inputs.
#ifndef LUA_BUNDLE_FILE_LOAD_H_
#define LUA_BUNDLE_FILE_LOAD_H_

#include <cstddef>
#include <memory>
#include <string>

#include "file_system.h"

// The bytes of one file, held whole (the list; scripts are streamed).
struct FileBuffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  FileInfo info;  // of the file as it was opened
};

// Reads the file at `path` whole into *buf. On failure *err is the reason
// (the caller names the path). A file that shrinks while it is read gives the
// bytes that were there; a pipe or a file whose size the system does not
// know is read to its end. *failure, when given, tells a missing file.
bool load_whole_file(FileSystem& fs, const std::string& path, FileBuffer* buf, std::string* err,
                     FileFailure* failure = nullptr);

#endif  // LUA_BUNDLE_FILE_LOAD_H_
