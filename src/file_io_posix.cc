// The plain file API on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file_io.h"

const OsHandle kNoHandle = -1;

namespace {

bool fail(std::string* err) {
  *err = std::strerror(errno);
  return false;
}

}  // namespace

bool os_open_read(const std::string& path, OsHandle* handle, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(err);
  *handle = fd;
  return true;
}

bool os_open_regular(const std::string& path, OsHandle* handle, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(err);
  struct stat st;
  bool ok = fstat(fd, &st) == 0 || fail(err);
  if (ok && !S_ISREG(st.st_mode)) {
    *err = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    ok = false;
  }
  if (!ok) {
    close(fd);
    return false;
  }
  *handle = fd;
  return true;
}

bool os_file_info(OsHandle handle, FileInfo* info, std::string* err) {
  struct stat st;
  if (fstat(handle, &st) != 0) return fail(err);
  info->kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kRegular
               : S_ISDIR(st.st_mode) ? FileInfo::Kind::kDirectory
                                     : FileInfo::Kind::kOther;
  info->size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  info->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool os_read_size(OsHandle handle, int64_t* size, std::string* err) {
  struct stat st;
  if (fstat(handle, &st) != 0) return fail(err);
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail(err);
  }
  *size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  return true;
}

bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
  // Linux moves at most this much in one call; asking for more is harmless
  // elsewhere but some systems refuse counts above SSIZE_MAX.
  constexpr size_t kMaxChunk = 0x7ffff000;
  if (n > kMaxChunk) n = kMaxChunk;
  for (;;) {
    ssize_t r = read(handle, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return true;
    }
    if (errno != EINTR) return fail(err);
  }
}

bool os_write(OsHandle handle, const char* data, size_t n, std::string* err) {
  while (n > 0) {
    ssize_t w = write(handle, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(err);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool os_close(OsHandle handle, std::string* err) {
  if (close(handle) != 0 && errno != EINTR) return fail(err);
  return true;
}

OsHandle os_standard_handle(int which) { return which; }

bool os_write_stream(OsHandle handle, const char* data, size_t n, bool, std::string* err) {
  while (n > 0) {
    ssize_t w = write(handle, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready = {handle, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return fail(err);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool os_rewind(OsHandle handle, std::string* err) {
  if (lseek(handle, 0, SEEK_SET) != 0) return fail(err);
  return true;
}

bool os_change_dir(const std::string& path, std::string* err) {
  if (chdir(path.c_str()) != 0) return fail(err);
  return true;
}
