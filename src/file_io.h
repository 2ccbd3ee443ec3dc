// The system's file calls, each one primitive: open, create, read, write,
// close, look, rename, exchange, unlink, list, and the few calls on an open
// file that staging needs. Everything above works on byte strings and
// handles, through file_system.h; what differs between systems lives
// behind this header.
#ifndef LUA_BUNDLE_FILE_IO_H_
#define LUA_BUNDLE_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
using OsHandle = void*;
#else
using OsHandle = int;
#endif
extern const OsHandle kNoHandle;

// Whether an output that cannot be swapped in whole is written in place
// (POSIX systems, to keep its owner, attributes and hard links), or
// replaced by a rename all the same (Windows, where those are not the
// tool's to keep).
#ifdef _WIN32
inline constexpr bool kWritesInPlace = false;
#else
inline constexpr bool kWritesInPlace = true;
#endif

// What tells one file from another, whatever the names that lead to it:
// device and inode, or on Windows the volume and the file index.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  enum class Kind { kRegular, kDirectory, kLink, kFifo, kOther } kind = Kind::kOther;
  int64_t size = -1;  // for a regular file; -1 for anything else
  FileId id;
  bool identified = false;  // id is known
  int64_t modified_ns = 0;  // the last change of its bytes
  int64_t changed_ns = 0;   // the last change of its bytes or its attributes
  unsigned mode = 0;        // permission bits, with set-id and sticky (POSIX)
  uint64_t links = 1;       // hard links
  uint64_t owner = 0, group = 0;
};

// Why a call on a name failed, where callers act on it; the words are in
// the err string all the same.
enum class FileFailure {
  kNone,
  kMissing,      // no such file
  kExists,       // the name is taken
  kNoDirectory,  // a folder on the way is missing, or a file stands in its way
  kDenied,       // not allowed
  kNameTooLong,
  kOther,
};

struct DirEntry {
  std::string name;
  bool is_dir = false;  // a folder, not a link to one
};

// Every call that can fail returns false and sets *err to the system's reason
// ("No such file or directory"), without the path: callers add the path.
// Calls the system may interrupt (EINTR) are tried again, a bounded number
// of times; past that the reason is "Interrupted system call".

enum class Access {
  kRead,        // an existing file, for reading
  kReadNoWait,  // the same, without waiting on a FIFO's writer (O_NONBLOCK)
  kWrite,       // an existing file, for writing in place
};
bool os_open(const std::string& path, Access access, OsHandle* handle, std::string* err,
             FileFailure* failure = nullptr);

// Creates `path`, which must not exist yet, for reading and writing, with no
// permission beyond `mode`. Links are not followed.
bool os_create(const std::string& path, unsigned mode, OsHandle* handle, std::string* err,
               FileFailure* failure);

bool os_info(OsHandle handle, FileInfo* info, std::string* err);

// What is at `path`: the file its links lead to, or with follow false the
// link itself.
bool os_stat(const std::string& path, bool follow, FileInfo* info, std::string* err,
             FileFailure* failure = nullptr);

// The path that writing `path` would really write: every symbolic link on
// the way followed, a part at a time, to a path without links (the file at
// its end need not exist). A link in a sticky folder that anyone may write
// is followed only when it is the user's or the folder owner's, as the
// kernel's protected-symlinks rule has it, whatever the system's setting.
// On Windows, where links are not followed, `path` itself.
bool os_final_path(const std::string& path, std::string* out, std::string* err);

// Reads at most n bytes; *got is 0 only at end of file.
bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err);

// Writes all n bytes, in as many calls as the system needs.
bool os_write(OsHandle handle, const char* data, size_t n, std::string* err);

bool os_close(OsHandle handle, std::string* err);

// Copies n bytes of `from`, starting at `from_offset`, to `to` at its
// position, in the kernel where it can (copy_file_range); fewer only when
// `from` ends first, which is a failure.
bool os_copy(OsHandle from, uint64_t from_offset, OsHandle to, uint64_t n, std::string* err);

// A FIFO opened without waiting for its writer (Access::kReadNoWait) waits
// for one now, or for the hang-up of one that has been and gone, and from
// then on reads as a plain open's would: each read waits for bytes.
bool os_wait_for_writer(OsHandle handle, std::string* err);

// Replaces `to` by `from`. On Windows a reader that holds `to` is waited for
// a while.
bool os_rename(const std::string& from, const std::string& to, std::string* err);

enum class Exchange {
  kDone,
  kNoTarget,     // `b` does not exist: nothing to swap with
  kUnsupported,  // the system or the file system cannot swap
  kFailed,
};
// Swaps the two names in one step.
Exchange os_exchange(const std::string& a, const std::string& b, std::string* err);

bool os_unlink(const std::string& path, std::string* err);

// The permission bits of an open file (nothing on Windows).
bool os_set_mode(OsHandle handle, unsigned mode, std::string* err);

enum class Reserve { kDone, kUnsupported, kFailed };
// Sets aside room for `size` bytes of the file on the disk, its size left
// as it is.
Reserve os_reserve(OsHandle handle, uint64_t size, std::string* err);

bool os_truncate(OsHandle handle, uint64_t size, std::string* err);

// Takes an exclusive lock on the open file, waiting for it (nothing on
// Windows, which never writes in place).
bool os_lock(OsHandle handle, std::string* err);

// Gives the new file the old one's owner, group and extended attributes
// (which carry ACLs and security labels); false when any of them cannot be
// carried over. Nothing to carry on Windows.
bool os_copy_metadata(const std::string& old_path, const FileInfo& old, OsHandle to);

// Whether the user may write the file at `path`; *err says why not.
bool os_may_write(const std::string& path, std::string* err);

// Whether the file is the program running, which must not be replaced under
// itself (an output through a link to /proc/self/exe, say).
bool os_is_running_program(const FileInfo& info);

// False, with the reason, while something holds the file so that replacing
// it would fail (a reader on Windows that does not share it for deletion);
// such a holder is waited for a while.
bool os_ready_to_replace(const std::string& path, std::string* err);

// Where a file is staged when its own folder refuses it: $TMPDIR or /tmp;
// empty where the system has no such place (Windows).
std::string os_staging_dir();

// Standard input, output or error: 0, 1 or 2.
OsHandle os_standard_handle(int which);

// Writes to a standard stream: as os_write, but a stream that would block
// (a non-blocking pipe) is waited for, and `text` follows the system's line
// ends (CR LF on Windows).
bool os_write_stream(OsHandle handle, const char* data, size_t n, bool text, std::string* err);

// The working folder, as an absolute path.
bool os_current_dir(std::string* out, std::string* err);

// The entries of a folder, "." and ".." left out.
bool os_list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err);

#endif  // LUA_BUNDLE_FILE_IO_H_
