// The system's file calls on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_io.h"
#include "paths.h"
#include "retry_posix.h"

const OsHandle kNoHandle = -1;

namespace {

bool fail(std::string* err) {
  *err = std::strerror(errno);
  return false;
}

FileFailure failure_of(int code) {
  switch (code) {
    case ENOENT:
      return FileFailure::kMissing;
    case EEXIST:
      return FileFailure::kExists;
    case ENOTDIR:
      return FileFailure::kNoDirectory;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileFailure::kDenied;
    case ENAMETOOLONG:
      return FileFailure::kNameTooLong;
    default:
      return FileFailure::kOther;
  }
}

bool fail(std::string* err, FileFailure* failure) {
  if (failure != nullptr) *failure = failure_of(errno);
  return fail(err);
}

void fill_info(const struct stat& st, FileInfo* info) {
  info->kind = S_ISREG(st.st_mode)    ? FileInfo::Kind::kRegular
               : S_ISDIR(st.st_mode)  ? FileInfo::Kind::kDirectory
               : S_ISLNK(st.st_mode)  ? FileInfo::Kind::kLink
               : S_ISFIFO(st.st_mode) ? FileInfo::Kind::kFifo
                                      : FileInfo::Kind::kOther;
  info->size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  info->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info->identified = true;
  info->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info->mode = static_cast<unsigned>(st.st_mode & 07777);
  info->links = static_cast<uint64_t>(st.st_nlink);
  info->owner = static_cast<uint64_t>(st.st_uid);
  info->group = static_cast<uint64_t>(st.st_gid);
}

constexpr size_t kMaxLinkTarget = size_t{1} << 20;

// A zero byte would end the name early, and the system would take another
// file for it: no file is named so (text from a pipe, a map's sources).
bool is_a_name(const std::string& path) {
  if (path.find('\0') == std::string::npos) return true;
  errno = EINVAL;
  return false;
}

bool read_link(const std::string& path, size_t hint, std::string* out, std::string* err) {
  // The size lstat gives is a hint only: links under /proc report 0, and a
  // link can be replaced while we look. Grow until the target fits.
  size_t room = std::max<size_t>(hint + 1, 256);
  for (;;) {
    out->resize(room);
    const ssize_t n = retried([&] { return readlink(path.c_str(), out->data(), out->size()); });
    if (n < 0) return fail(err);
    if (static_cast<size_t>(n) < room) {
      out->resize(static_cast<size_t>(n));
      return true;
    }
    if (room >= kMaxLinkTarget) {
      errno = ENAMETOOLONG;
      return fail(err);
    }
    room *= 2;
  }
}

// The kernel's protected-symlinks rule, applied to every link the walk
// meets: in a sticky folder that anyone may write (/tmp, say), a link is
// followed only when it belongs to the user or to the folder's owner, so
// that another user cannot plant one that leads our writes to a file of
// ours.
bool may_follow(const std::string& folder, const struct stat& link) {
  struct stat st;
  if (retried([&] { return lstat(folder.empty() ? "." : folder.c_str(), &st); }) != 0) return false;
  const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == st.st_uid;
}

// A part of a path, as the walk takes them.
std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.emplace_back(path, at, end - at);
    at = end + 1;
  }
  return parts;
}

}  // namespace

namespace {

// A path walked a part at a time: none of its parts is a link, so a ".."
// after them climbs to the real parent.
struct Walked {
  bool absolute = false;
  size_t climbs = 0;  // leading ".." of a relative path
  std::vector<std::string> parts;

  std::string spelled() const {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < climbs; ++i) out += i == 0 ? ".." : "/..";
    for (const std::string& part : parts) {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    return out;
  }
  std::string with(const std::string& part) const {
    std::string out = spelled();
    if (!out.empty() && out.back() != '/') out += '/';
    return out + part;
  }
  void up() {
    if (!parts.empty())
      parts.pop_back();
    else if (!absolute)
      ++climbs;
  }
};

}  // namespace

bool os_final_path(const std::string& path, std::string* out, std::string* err) {
  if (!is_a_name(path)) return fail(err);
  // The parts still to walk, the next one last.
  std::vector<std::string> todo = parts_of(path);
  std::reverse(todo.begin(), todo.end());
  Walked walked;
  walked.absolute = !path.empty() && path[0] == '/';
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      walked.up();
      continue;
    }
    const std::string next = walked.with(part);
    struct stat st;
    if (retried([&] { return lstat(next.c_str(), &st); }) != 0) {
      if (errno != ENOENT) return fail(err);
      // Nothing is there: the rest is what writing would make.
      walked.parts.push_back(std::move(part));
      while (!todo.empty()) {
        walked.parts.push_back(std::move(todo.back()));
        todo.pop_back();
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      walked.parts.push_back(std::move(part));
      continue;
    }
    if (!may_follow(walked.spelled(), st)) {
      // Built up in steps: g++ 12 warns wrongly on a literal + a string.
      *err = std::string("not following the symbolic link \"")
                 .append(next)
                 .append("\": it is another user's, in a sticky directory anyone may write");
      return false;
    }
    if (++hops > 40) {
      errno = ELOOP;
      return fail(err);
    }
    std::string target;
    if (!read_link(next, static_cast<size_t>(st.st_size), &target, err)) return false;
    if (!target.empty() && target[0] == '/') walked = Walked{true, 0, {}};
    std::vector<std::string> more = parts_of(target);
    for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(std::move(*it));
  }
  *out = walked.spelled();
  if (out->empty()) out->assign(1, '.');
  return true;
}

bool os_open(const std::string& path, Access access, OsHandle* handle, std::string* err,
             FileFailure* failure) {
  const int flags = access == Access::kWrite        ? O_WRONLY | O_CLOEXEC
                    : access == Access::kReadNoWait ? O_RDONLY | O_CLOEXEC | O_NONBLOCK
                                                    : O_RDONLY | O_CLOEXEC;
  if (!is_a_name(path)) return fail(err, failure);
  const int fd = retried([&] { return open(path.c_str(), flags); });
  if (fd < 0) return fail(err, failure);
  *handle = fd;
  return true;
}

bool os_create(const std::string& path, unsigned mode, OsHandle* handle, std::string* err,
               FileFailure* failure) {
  if (!is_a_name(path)) return fail(err, failure);
  const int fd = retried([&] {
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  });
  if (fd < 0) return fail(err, failure);
  *handle = fd;
  return true;
}

bool os_info(OsHandle handle, FileInfo* info, std::string* err) {
  struct stat st;
  if (retried([&] { return fstat(handle, &st); }) != 0) return fail(err);
  fill_info(st, info);
  return true;
}

bool os_stat(const std::string& path, bool follow, FileInfo* info, std::string* err,
             FileFailure* failure) {
  if (!is_a_name(path)) return fail(err, failure);
  struct stat st;
  const int r =
      retried([&] { return follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st); });
  if (r != 0) return fail(err, failure);
  fill_info(st, info);
  return true;
}

bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
  // Linux moves at most this much in one call; asking for more is harmless
  // elsewhere but some systems refuse counts above SSIZE_MAX.
  constexpr size_t kMaxChunk = 0x7ffff000;
  if (n > kMaxChunk) n = kMaxChunk;
  const ssize_t r = retried([&] { return read(handle, buf, n); });
  if (r < 0) return fail(err);
  *got = static_cast<size_t>(r);
  return true;
}

namespace {

// A descriptor that would block (a non-blocking pipe) is waited for only
// when `wait_when_full`: files never say so. Calls that keep failing
// without moving a byte, interrupted or told to wait, end after a while.
bool write_all(int fd, const char* data, size_t n, bool wait_when_full, std::string* err) {
  int stalled = 0;
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w >= 0) {
      stalled = 0;
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    const bool wait = wait_when_full && (errno == EAGAIN || errno == EWOULDBLOCK);
    if ((errno != EINTR && !wait) || ++stalled > kRetries) return fail(err);
    if (wait) {
      struct pollfd ready = {fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return fail(err);
    }
  }
  return true;
}

}  // namespace

bool os_write(OsHandle handle, const char* data, size_t n, std::string* err) {
  return write_all(handle, data, n, false, err);
}

bool os_close(OsHandle handle, std::string* err) {
  // The descriptor is gone even when close is interrupted: never again.
  if (close(handle) != 0 && errno != EINTR) return fail(err);
  return true;
}

bool os_copy(OsHandle from, uint64_t from_offset, OsHandle to, uint64_t n, std::string* err) {
  auto at = static_cast<off_t>(from_offset);
  bool in_kernel = true;
  std::vector<char> buf;
  while (n > 0) {
    ssize_t moved = -1;
    if (in_kernel) {
      moved = retried([&] { return copy_file_range(from, &at, to, nullptr, n, 0); });
      // Across file systems, or where the kernel cannot, the bytes come
      // through memory instead.
      if (moved < 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      buf.resize(size_t{256} * 1024);
      moved =
          retried([&] { return pread(from, buf.data(), std::min<uint64_t>(n, buf.size()), at); });
      if (moved > 0 && !os_write(to, buf.data(), static_cast<size_t>(moved), err)) return false;
      if (moved > 0) at += moved;
    }
    if (moved < 0) return fail(err);
    if (moved == 0) {
      *err = "the file ended early";
      return false;
    }
    n -= static_cast<uint64_t>(moved);
  }
  return true;
}

bool os_wait_for_writer(OsHandle handle, std::string* err) {
  struct pollfd wait = {handle, POLLIN, 0};
  if (retried([&] { return poll(&wait, 1, -1); }) < 0) return fail(err);
  const int flags = retried([&] { return fcntl(handle, F_GETFL); });
  if (flags < 0 || retried([&] { return fcntl(handle, F_SETFL, flags & ~O_NONBLOCK); }) < 0)
    return fail(err);
  return true;
}

bool os_rename(const std::string& from, const std::string& to, std::string* err) {
  if (!is_a_name(from) || !is_a_name(to)) return fail(err);
  return retried([&] { return rename(from.c_str(), to.c_str()); }) == 0 || fail(err);
}

Exchange os_exchange(const std::string& a, const std::string& b, std::string* err) {
#ifdef RENAME_EXCHANGE
  if (!is_a_name(a) || !is_a_name(b)) {
    fail(err);
    return Exchange::kFailed;
  }
  if (retried([&] {
        return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      }) == 0)
    return Exchange::kDone;
  const int code = errno;
  fail(err);
  if (code == ENOENT) return Exchange::kNoTarget;
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP) return Exchange::kUnsupported;
  return Exchange::kFailed;
#else
  (void)a;
  (void)b;
  (void)err;
  return Exchange::kUnsupported;
#endif
}

bool os_unlink(const std::string& path, std::string* err) {
  if (!is_a_name(path)) return fail(err);
  return retried([&] { return unlink(path.c_str()); }) == 0 || fail(err);
}

bool os_set_mode(OsHandle handle, unsigned mode, std::string* err) {
  return retried([&] { return fchmod(handle, static_cast<mode_t>(mode)); }) == 0 || fail(err);
}

Reserve os_reserve(OsHandle handle, uint64_t size, std::string* err) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (size == 0 || retried([&] {
                     return fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
                   }) == 0)
    return Reserve::kDone;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return Reserve::kUnsupported;
  fail(err);
  return Reserve::kFailed;
#else
  (void)handle;
  (void)size;
  (void)err;
  return Reserve::kUnsupported;
#endif
}

bool os_truncate(OsHandle handle, uint64_t size, std::string* err) {
  return retried([&] { return ftruncate(handle, static_cast<off_t>(size)); }) == 0 || fail(err);
}

bool os_lock(OsHandle handle, std::string* err) {
  return retried([&] { return flock(handle, LOCK_EX); }) == 0 || fail(err);
}

bool os_copy_metadata(const std::string& old_path, const FileInfo& old, OsHandle to) {
  if (!is_a_name(old_path)) return false;
  struct stat mine;
  if (retried([&] { return fstat(to, &mine); }) != 0) return false;
  const auto uid = static_cast<uid_t>(old.owner);
  const auto gid = static_cast<gid_t>(old.group);
  if ((mine.st_uid != uid || mine.st_gid != gid) &&
      retried([&] { return fchown(to, uid, gid); }) != 0)
    return false;
#ifdef __linux__
  const char* path = old_path.c_str();
  ssize_t size = retried([&] { return listxattr(path, nullptr, 0); });
  if (size < 0) return errno == ENOTSUP;
  std::string names(static_cast<size_t>(size), '\0');
  size = retried([&] { return listxattr(path, names.data(), names.size()); });
  if (size < 0) return false;
  names.resize(static_cast<size_t>(size));
  std::string value;
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t n = retried([&] { return getxattr(path, name, nullptr, 0); });
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    n = retried([&] { return getxattr(path, name, value.data(), value.size()); });
    if (n < 0 ||
        retried([&] { return fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0); }) != 0)
      return false;
  }
#else
  (void)old_path;
#endif
  return true;
}

bool os_may_write(const std::string& path, std::string* err) {
  if (!is_a_name(path)) return fail(err);
  return retried([&] { return access(path.c_str(), W_OK); }) == 0 || fail(err);
}

bool os_is_running_program(const FileInfo& info) {
#ifdef __linux__
  // A file no one may execute is not the program running. The link itself
  // and the file it names are both compared: under an emulator or a
  // debugger such as valgrind they can differ.
  if ((info.mode & 0111) == 0) return false;
  auto same = [&info](const char* path) {
    struct stat self;
    return retried([&] { return stat(path, &self); }) == 0 &&
           static_cast<uint64_t>(self.st_dev) == info.id.device &&
           static_cast<uint64_t>(self.st_ino) == info.id.index;
  };
  char exe[4096];
  const ssize_t n = retried([&] { return readlink("/proc/self/exe", exe, sizeof exe - 1); });
  if (n > 0) exe[n] = '\0';
  return same("/proc/self/exe") || (n > 0 && same(exe));
#else
  (void)info;
  return false;
#endif
}

// A rename replaces a file whoever holds it open.
bool os_ready_to_replace(const std::string&, std::string*) { return true; }

std::string os_staging_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

OsHandle os_standard_handle(int which) { return which; }

bool os_write_stream(OsHandle handle, const char* data, size_t n, bool, std::string* err) {
  return write_all(handle, data, n, true, err);
}

bool os_list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err) {
  if (!is_a_name(path)) return fail(err);
  DIR* dir = retried([&] { return opendir(path.c_str()); });
  if (dir == nullptr) return fail(err);
  entries->clear();
  for (int tries = 0;;) {
    // readdir says nothing of an error but by errno: an interrupted read
    // of the folder would otherwise end the listing early, without a word.
    // The stream stays where it was, so that the next call reads again.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;
      if (errno == EINTR && tries++ < kRetries) continue;
      fail(err);
      closedir(dir);
      return false;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    e.is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = path;
      full.append("/").append(name);
      e.is_dir = retried([&] { return lstat(full.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(e));
  }
  closedir(dir);
  return true;
}

bool os_current_dir(std::string* out, std::string* err) {
  std::string dir(256, '\0');
  while (retried([&] { return getcwd(dir.data(), dir.size()); }) == nullptr) {
    if (errno != ERANGE) return fail(err);
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  *out = dir;
  return true;
}
