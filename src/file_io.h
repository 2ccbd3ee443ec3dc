// The plain file API: open, read, write, close, sizes, the working
// directory. Everything above it works on byte strings and handles; what
// differs between systems lives behind it.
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

// What tells one file from another, whatever the names that lead to it:
// device and inode, or on Windows the volume and the file index.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  enum class Kind { kRegular, kDirectory, kOther } kind = Kind::kOther;
  int64_t size = -1;  // for a regular file; -1 for anything else
  FileId id;
  bool identified = false;  // id is known
  int64_t modified_ns = 0;  // the last change of its bytes
};

struct DirEntry {
  std::string name;
  bool is_dir = false;  // a folder, not a link to one
};

// Every call that can fail returns false and sets *err to the system's reason
// ("No such file or directory"), without the path: callers add the path.

bool os_open_read(const std::string& path, OsHandle* handle, std::string* err);

// Opens an existing regular file for reading without waiting on it: anything
// else (a FIFO, a device, a folder) is "Not a regular file" or the like.
// *missing tells a file that does not exist from one that cannot be read.
bool os_open_regular(const std::string& path, OsHandle* handle, std::string* err, bool* missing);

bool os_file_info(OsHandle handle, FileInfo* info, std::string* err);

// What the file at `path` is, symbolic links followed.
bool os_path_info(const std::string& path, FileInfo* info, std::string* err);

// The path that writing `path` would really write: symbolic links followed
// to the file they end at, which need not exist. On Windows, where links are
// not followed, `path` itself.
bool os_final_path(const std::string& path, std::string* out, std::string* err);

// Reads at most n bytes; *got is 0 only at end of file.
bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err);

// Writes all n bytes, in as many calls as the system needs.
bool os_write(OsHandle handle, const char* data, size_t n, std::string* err);

bool os_close(OsHandle handle, std::string* err);

// Standard input, output or error: 0, 1 or 2.
OsHandle os_standard_handle(int which);

// Writes to a standard stream: as os_write, but a stream that would block
// (a non-blocking pipe) is waited for, and `text` follows the system's line
// ends (CR LF on Windows).
bool os_write_stream(OsHandle handle, const char* data, size_t n, bool text, std::string* err);

bool os_change_dir(const std::string& path, std::string* err);

// The working folder, as an absolute path.
bool os_current_dir(std::string* out, std::string* err);

// The entries of a folder, "." and ".." left out.
bool os_list_dir(const std::string& path, std::vector<DirEntry>* entries, std::string* err);

#endif  // LUA_BUNDLE_FILE_IO_H_
