// One script at a time: opened, read and closed at its turn, through the
// file system. The script reader uses it for short lists, and for the
// scripts a read-ahead cannot take (devices, folders, a plan the kernel
// refused).
#ifndef LUA_BUNDLE_SCRIPT_READER_PLAIN_H_
#define LUA_BUNDLE_SCRIPT_READER_PLAIN_H_

#include <cstdint>
#include <string>

#include "file_system.h"
#include "page_buffer.h"

class PlainReader {
 public:
  explicit PlainReader(FileSystem& fs) : fs_(fs) {}
  ~PlainReader();
  PlainReader(const PlainReader&) = delete;
  PlainReader& operator=(const PlainReader&) = delete;

  // *info says what it is. A folder is refused.
  bool open(const std::string& path, FileInfo* info, std::string* err);
  // A regular file is read for the size it had when opened; anything else,
  // and files that report no size such as those under /proc, to its end.
  bool read(char* buf, size_t n, size_t* got, std::string* err);
  bool close(std::string* err);

 private:
  FileSystem& fs_;
  OsHandle handle_ = kNoHandle;
  uint64_t left_ = 0;
  uint64_t offset_ = 0;
  PageBuffer bounce_;
};

#endif  // LUA_BUNDLE_SCRIPT_READER_PLAIN_H_
