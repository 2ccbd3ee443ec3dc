#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "os.h"

const OsHandle kNoHandle = -1;

namespace {

bool fail(std::string* err) {
  *err = std::strerror(errno);
  return false;
}

// Temporary files the signal handler must remove: at most one per bundle.
constexpr int kSlots = 3;
const char* volatile g_temp_paths[kSlots];
volatile sig_atomic_t g_handlers_installed = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temps_and_die(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    const char* path = g_temp_paths[i];
    if (path != nullptr) unlink(path);
  }
  // Die by the same signal so the parent sees the usual status.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = 1;
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temps_and_die;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

sigset_t cleanup_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

// Follows symbolic links to the file that would really be written, so that
// the link itself survives the replacement. The file at the end need not
// exist.
bool resolve_links(const std::string& path, std::string* out, std::string* err) {
  std::string current = path;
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
    std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return fail(err);
    if (static_cast<size_t>(n) >= link.size()) {  // grew while we looked
      --hops;
      continue;
    }
    link.resize(static_cast<size_t>(n));
    if (link.empty() || link[0] != '/') link.insert(0, dir_of(current));
    current = std::move(link);
  }
  errno = ELOOP;
  return fail(err);
}

}  // namespace

bool os_open_read(const std::string& path, OsHandle* handle, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(err);
  *handle = fd;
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

bool os_write2(OsHandle handle, const char* a, size_t na, const char* b, size_t nb,
               std::string* err) {
  struct iovec iov[2] = {{const_cast<char*>(a), na}, {const_cast<char*>(b), nb}};
  struct iovec* next = iov;
  int count = 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    ssize_t w = writev(handle, next, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(err);
    }
    size_t done = static_cast<size_t>(w);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

bool os_close(OsHandle handle, std::string* err) {
  if (close(handle) != 0 && errno != EINTR) return fail(err);
  return true;
}

bool stage_create(const std::string& path, StagedFile* file, std::string* err) {
  install_handlers();
  std::string target;
  if (!resolve_links(path, &target, err)) return false;

  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(err);
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return fail(err);
    }
    if (!S_ISREG(st.st_mode)) {
      *err = "Not a regular file";
      return false;
    }
    // A bundle the user made read-only is not overwritten, as with a plain
    // create.
    if (access(target.c_str(), W_OK) != 0) return fail(err);
  }

  int slot = 0;
  while (slot < kSlots && g_temp_paths[slot] != nullptr) ++slot;
  if (slot == kSlots) {
    errno = EMFILE;
    return fail(err);
  }

  // Block the cleanup signals until the handler knows the name, so that no
  // file is created that the handler would not remove.
  sigset_t set = cleanup_set(), old;
  sigprocmask(SIG_BLOCK, &set, &old);
  int fd = -1;
  std::string temp;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temp =
        target + ".lua_bundle-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 1000)) {
      fail(err);
      sigprocmask(SIG_SETMASK, &old, nullptr);
      return false;
    }
  }
  file->target = target;
  file->temp = std::move(temp);
  file->handle = fd;
  file->slot = slot;
  g_temp_paths[slot] = file->temp.c_str();
  sigprocmask(SIG_SETMASK, &old, nullptr);

  if (exists && fchmod(fd, st.st_mode & 07777) != 0) {
    fail(err);
    stage_discard(file);
    return false;
  }
  return true;
}

namespace {

void forget_temp(StagedFile* file) {
  g_temp_paths[file->slot] = nullptr;
  file->slot = -1;
}

}  // namespace

bool stage_commit(StagedFile* file, std::string* err) {
#ifdef RENAME_EXCHANGE
  // Swapping the files is as atomic as a replacing rename, keeps the old
  // bundle for a roll-back, and spares ext4's rename heuristic, which
  // allocates and starts writing out the whole new file before the rename
  // returns: most of the run's time on large bundles.
  if (renameat2(AT_FDCWD, file->temp.c_str(), AT_FDCWD, file->target.c_str(), RENAME_EXCHANGE) ==
      0) {
    file->put = StagedFile::Put::kSwapped;
    return true;
  }
  // No target yet, or a filesystem without the swap: a plain rename.
  const bool created = errno == ENOENT;
#else
  const bool created = false;
#endif
  if (rename(file->temp.c_str(), file->target.c_str()) != 0) return fail(err);
  file->put = created ? StagedFile::Put::kCreated : StagedFile::Put::kReplaced;
  forget_temp(file);
  return true;
}

void stage_settle(StagedFile* file) {
  if (file->put != StagedFile::Put::kSwapped) return;
  unlink(file->temp.c_str());  // the old bundle
  forget_temp(file);
}

void stage_restore(StagedFile* file) {
  switch (file->put) {
    case StagedFile::Put::kSwapped:
#ifdef RENAME_EXCHANGE
      renameat2(AT_FDCWD, file->temp.c_str(), AT_FDCWD, file->target.c_str(), RENAME_EXCHANGE);
#endif
      unlink(file->temp.c_str());  // now the new bundle
      forget_temp(file);
      break;
    case StagedFile::Put::kCreated:
      unlink(file->target.c_str());
      break;
    case StagedFile::Put::kNot:
    case StagedFile::Put::kReplaced:
      break;  // nothing kept to go back to
  }
  file->put = StagedFile::Put::kNot;
}

void stage_discard(StagedFile* file) {
  if (file->handle != kNoHandle) {
    close(file->handle);
    file->handle = kNoHandle;
  }
  if (file->slot >= 0) {
    unlink(file->temp.c_str());
    forget_temp(file);
  }
}

void signals_hold() {
  sigset_t set = cleanup_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void signals_release() {
  sigset_t set = cleanup_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }
