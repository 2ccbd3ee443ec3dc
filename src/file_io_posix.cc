// The plain file API on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_io.h"
#include "paths.h"

const OsHandle kNoHandle = -1;

namespace {

bool fail(std::string* err) {
  *err = std::strerror(errno);
  return false;
}

void fill_info(const struct stat& st, FileInfo* info) {
  info->kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kRegular
               : S_ISDIR(st.st_mode) ? FileInfo::Kind::kDirectory
                                     : FileInfo::Kind::kOther;
  info->size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  info->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info->identified = true;
  info->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

constexpr size_t kMaxLinkTarget = size_t{1} << 20;

// Follows symbolic links to the file that would really be written, so that
// the link itself survives the replacement. The file at the end need not
// exist.
// The kernel's protected-symlinks rule, applied here because the tool
// follows links itself to write the file at their end: a link in a sticky
// folder that anyone may write (/tmp, say) is followed only when it belongs
// to the user or to the folder's owner, so that another user cannot plant
// one that points at a file of ours.
bool may_follow(const std::string& link, const struct stat& st) {
  const std::string dir = folder_of(link);
  struct stat folder;
  if (stat(dir.empty() ? "." : dir.c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == geteuid() || st.st_uid == folder.st_uid;
}

}  // namespace

bool os_final_path(const std::string& path, std::string* out, std::string* err) {
  std::string current = path;
  std::string link;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        *out = current;
        return true;
      }
      return fail(err);
    }
    if (!S_ISLNK(st.st_mode)) {
      *out = current;
      return true;
    }
    if (!may_follow(current, st)) {
      *err = "not following the symbolic link \"" + current +
             "\": it is another user's, in a sticky directory anyone may write";
      return false;
    }
    // The size lstat gives is a hint only: links under /proc report 0, and a
    // link can be replaced while we look. Grow until the target fits.
    size_t room = std::max<size_t>(static_cast<size_t>(st.st_size) + 1, 256);
    for (;;) {
      link.resize(room);
      ssize_t n = readlink(current.c_str(), link.data(), link.size());
      if (n < 0) return fail(err);
      if (static_cast<size_t>(n) < room) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      if (room >= kMaxLinkTarget) {
        errno = ENAMETOOLONG;
        return fail(err);
      }
      room *= 2;
    }
    if (link.empty() || link[0] != '/') link.insert(0, folder_of(current));
    current = link;
  }
  errno = ELOOP;
  return fail(err);
}

bool os_path_info(const std::string& path, FileInfo* info, std::string* err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(err);
  fill_info(st, info);
  return true;
}

bool os_open_read(const std::string& path, OsHandle* handle, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(err);
  *handle = fd;
  return true;
}

bool os_open_regular(const std::string& path, OsHandle* handle, std::string* err, bool* missing) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  *missing = fd < 0 && errno == ENOENT;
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
  fill_info(st, info);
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

namespace {

// A descriptor that would block (a non-blocking pipe) is waited for only
// when `wait_when_full`: files never say so.
bool write_all(int fd, const char* data, size_t n, bool wait_when_full, std::string* err) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (wait_when_full && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd ready = {fd, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return fail(err);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool os_write(OsHandle handle, const char* data, size_t n, std::string* err) {
  return write_all(handle, data, n, false, err);
}

bool os_close(OsHandle handle, std::string* err) {
  if (close(handle) != 0 && errno != EINTR) return fail(err);
  return true;
}

OsHandle os_standard_handle(int which) { return which; }

bool os_write_stream(OsHandle handle, const char* data, size_t n, bool, std::string* err) {
  return write_all(handle, data, n, true, err);
}

bool os_change_dir(const std::string& path, std::string* err) {
  if (chdir(path.c_str()) != 0) return fail(err);
  return true;
}

bool os_list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return fail(err);
  entries->clear();
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    e.is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = path;
      full.append("/").append(name);
      e.is_dir = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(e));
  }
  closedir(dir);
  return true;
}

bool os_current_dir(std::string* out, std::string* err) {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return fail(err);
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  *out = dir;
  return true;
}
