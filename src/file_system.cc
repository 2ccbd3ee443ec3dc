/*
 * Repeats short reads until the buffer is full or the file ends, and holds the single shared
 * SystemFileSystem.
 */
#include "file_system.h"

bool FileSystem::read_full(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
  size_t have = 0;
  while (have < n) {
    size_t step = 0;
    if (!read(handle, buf + have, n - have, &step, err)) return false;
    if (step == 0) break;
    have += step;
  }
  *got = have;
  return true;
}

SystemFileSystem& real_file_system() {
  static SystemFileSystem real;
  return real;
}
