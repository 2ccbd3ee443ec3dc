// Staged files on POSIX systems: links resolved to the file really
// written, owners and attributes carried over, and the swap or the in-place
// write that puts a file in place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "page_buffer.h"
#include "process.h"
#include "replace_rule.h"
#include "staged_file.h"
#include "staged_file_os.h"

namespace {

bool fail(std::string* err) {
  *err = std::strerror(errno);
  return false;
}

// Replacing the running program would pull the tool out from under itself
// (a bundle reached through a link to /proc/self/exe, say). The link itself
// and the file it names are both compared: under an emulator or a debugger
// such as valgrind they can differ.
bool is_running_program(const struct stat& st) {
#ifdef __linux__
  // A file no one may execute is not the program running.
  if ((st.st_mode & 0111) == 0) return false;
  auto same = [&st](const char* path) {
    struct stat self;
    return stat(path, &self) == 0 && self.st_dev == st.st_dev && self.st_ino == st.st_ino;
  };
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) exe[n] = '\0';
  return same("/proc/self/exe") || (n > 0 && same(exe));
#else
  (void)st;
  return false;
#endif
}

// Makes the new file the same as the old in owner, group and extended
// attributes (which carry ACLs and security labels). False when any of them
// cannot be carried over.
bool copy_metadata(const std::string& target, const struct stat& old, int fd) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
#ifdef __linux__
  ssize_t size = listxattr(target.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::string names(static_cast<size_t>(size), '\0');
  size = listxattr(target.c_str(), names.data(), names.size());
  if (size < 0) return false;
  names.resize(static_cast<size_t>(size));
  std::string value;
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t n = getxattr(target.c_str(), name, nullptr, 0);
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    n = getxattr(target.c_str(), name, value.data(), value.size());
    if (n < 0 || fsetxattr(fd, name, value.data(), static_cast<size_t>(n), 0) != 0) return false;
  }
#else
  (void)target;
#endif
  return true;
}

bool is_permission_error(int code) { return code == EACCES || code == EPERM || code == EROFS; }

std::string staging_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

bool copy_all(int from, int to, std::string* err) {
  PageBuffer buf;
  buf.allocate(size_t{256} * 1024);
  for (;;) {
    size_t got = 0;
    if (!os_read(from, buf.data(), buf.size(), &got, err)) return false;
    if (got == 0) return true;
    if (!os_write(to, buf.data(), got, err)) return false;
  }
}

// Room for `size` bytes in the target, taken before a byte of it changes,
// so that a full disk fails the commit while the old bytes are whole. A file
// system that cannot reserve room says so (EOPNOTSUPP); the copy then goes
// ahead unreserved.
bool reserve(int to, off_t size, std::string* err) {
#ifdef __linux__
  if (size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    return fail(err);
#else
  (void)to;
  (void)size;
  (void)err;
#endif
  return true;
}

// A target written in place is opened, and locked, when it is staged: runs
// that write the same file in place take turns (an exclusive lock held until
// the copy is done), so that their bytes never interleave. The wait comes
// before the commit, while a signal can still end the run.
bool lock_target(StagedFile* file, std::string* err) {
  const int to = open(file->target.c_str(), O_WRONLY | O_CLOEXEC);
  if (to < 0) return fail(err);
  file->target_handle = to;
  struct stat st;
  if (fstat(to, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "Not a regular file";
    return false;
  }
  while (flock(to, LOCK_EX) != 0)
    if (errno != EINTR) return fail(err);
  return true;
}

// The target keeps its inode, and with it its owner, links and attributes.
// A crash, or a failure the reservation did not foresee, during the copy
// can leave it torn; the message then says so.
bool write_in_place(StagedFile* file, std::string* err) {
  const int from = open(file->temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return fail(err);
  const int to = file->target_handle;
  struct stat staged;
  bool ok = fstat(from, &staged) == 0 || fail(err);
  ok = ok && reserve(to, staged.st_size, err);
  if (ok) {
    off_t size = 0;
    ok = copy_all(from, to, err);
    if (ok && ((size = lseek(to, 0, SEEK_CUR)) < 0 || ftruncate(to, size) != 0)) ok = fail(err);
    if (!ok) *err += " while writing in place: the bundle is torn; run again";
  }
  file->target_handle = kNoHandle;
  if (close(to) != 0 && ok && errno != EINTR) ok = fail(err);
  close(from);
  if (!ok) return false;
  file->put = StagedFile::Put::kWritten;
  unlink(file->temp.c_str());
  stage_forget_temp(file);
  return true;
}

}  // namespace

CreateFailure os_create_new(const std::string& path, unsigned mode, OsHandle* handle,
                            std::string* reason) {
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) {
    *handle = fd;
    return CreateFailure::kNone;
  }
  const int code = errno;
  *reason = std::strerror(code);
  if (code == EEXIST) return CreateFailure::kExists;
  if (code == ENOENT || code == ENOTDIR) return CreateFailure::kNoDirectory;
  if (is_permission_error(code)) return CreateFailure::kDenied;
  if (code == ENAMETOOLONG) return CreateFailure::kNameTooLong;
  return CreateFailure::kOther;
}

bool os_remove(const std::string& path, std::string* err) {
  return unlink(path.c_str()) == 0 || fail(err);
}

bool os_trim_to_end(OsHandle handle, std::string* err) {
  struct stat st;
  return (fstat(handle, &st) == 0 && ftruncate(handle, st.st_size) == 0) || fail(err);
}

bool os_is_file(const std::string& path, const FileId& id) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == id.device &&
         static_cast<uint64_t>(st.st_ino) == id.index;
}

bool os_exchange(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

bool stage_create(const std::string& path, StagedFile* file, std::string* err) {
  std::string target;
  if (!os_final_path(path, &target, err)) return false;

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
    if (is_running_program(st)) {
      errno = ETXTBSY;
      return fail(err);
    }
    // A bundle the user made read-only is not overwritten, as with a plain
    // create.
    if (access(target.c_str(), W_OK) != 0) return fail(err);
  }

  // A temporary file gets no more permission at any moment than it will
  // end with: no more than the owner's part of it when it is made, then the
  // old file's bits (never setuid or setgid) or a new file's.
  const mode_t final_mode =
      exists ? st.st_mode & 01777 : 0666 & ~static_cast<mode_t>(process_umask());
  ReplaceFacts facts;
  facts.target_exists = exists;
  CreateFailure failure = CreateFailure::kNone;
  std::string reason;
  if (stage_open_temp(target + ".lua_bundle-", final_mode & 0600, file, &failure, &reason)) {
    facts.temp_beside = true;
  } else {
    // A file the user may write in a folder the user may not: the bytes are
    // staged elsewhere and copied in at commit.
    if (!exists || !(failure == CreateFailure::kDenied || failure == CreateFailure::kNameTooLong)) {
      *err = temp_failure_message(*file, failure, reason);
      return false;
    }
    if (!stage_open_temp(staging_dir() + "/lua_bundle-", 0600, file, &failure, &reason)) {
      *err = temp_failure_message(*file, CreateFailure::kOther, reason);
      return false;
    }
  }
  file->target = target;
  if (facts.temp_beside && exists) {
    facts.single_link = st.st_nlink == 1;
    facts.metadata_kept = copy_metadata(target, st, file->handle);
  }
  file->in_place = choose_replace(facts) == Replace::kInPlace;
#ifdef FALLOC_FL_KEEP_SIZE
  // The disk's room for the new file, set aside at once where it is likely
  // to be needed: ext4 otherwise finds it block by block as the file grows,
  // a twentieth of a large run's time. Small files gain nothing by it.
  constexpr off_t kReserveFrom = off_t{256} * 1024;
  if (!file->in_place && exists && st.st_size >= kReserveFrom) {
    file->reserved = fallocate(file->handle, FALLOC_FL_KEEP_SIZE, 0, st.st_size) == 0;
    // A disk too full for it may have given part: that goes back at once,
    // so that the writes find what room there is.
    if (!file->reserved) (void)!ftruncate(file->handle, 0);
  }
#endif

  FileInfo mine;
  // A file written in place keeps the target's own bits; its staging copy
  // stays the owner's alone.
  bool ok =
      file->in_place ? lock_target(file, err) : fchmod(file->handle, final_mode) == 0 || fail(err);
  ok = ok && os_file_info(file->handle, &mine, err);
  if (!ok) {
    stage_discard(file);
    return false;
  }
  file->temp_id = mine.id;
  return true;
}

// A rename replaces a file whoever holds it open.
bool stage_ready(StagedFile*, std::string*) { return true; }

bool stage_commit(StagedFile* file, std::string* err) {
  if (file->in_place) return write_in_place(file, err);
#ifdef RENAME_EXCHANGE
  // Swapping the files is as atomic as a replacing rename, keeps the old
  // bundle for a roll-back, and spares ext4's rename heuristic, which
  // allocates and starts writing out the whole new file before the rename
  // returns: most of the run's time on large bundles.
  if (os_exchange(file->temp, file->target)) {
    file->put = StagedFile::Put::kSwapped;
    // Whatever was swapped out must be a file: a folder put in place of the
    // bundle during the run goes back where it was, never under a name
    // that says it may be deleted.
    struct stat old;
    if (lstat(file->temp.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
      os_exchange(file->temp, file->target);
      file->put = StagedFile::Put::kNot;
      *err = "Not a regular file";
      return false;
    }
    return true;
  }
  // No target yet, or a filesystem without the swap: a plain rename.
  const bool created = errno == ENOENT;
#else
  const bool created = false;
#endif
  if (rename(file->temp.c_str(), file->target.c_str()) != 0) return fail(err);
  file->put = created ? StagedFile::Put::kCreated : StagedFile::Put::kReplaced;
  stage_forget_temp(file);
  return true;
}
