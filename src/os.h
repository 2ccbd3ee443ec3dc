// The tool's only contact with the operating system's file API. Everything
// above this seam works on byte strings and handles; everything that differs
// between systems lives behind it.
#ifndef LUA_BUNDLE_OS_H_
#define LUA_BUNDLE_OS_H_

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

// Every call that can fail returns false and sets *err to the system's reason
// ("No such file or directory"), without the path: callers add the path.

bool os_open_read(const std::string& path, OsHandle* handle, std::string* err);

// Opens an existing regular file for reading without waiting on it: anything
// else (a FIFO, a device, a folder) is "Not a regular file" or the like.
bool os_open_regular(const std::string& path, OsHandle* handle, std::string* err);

// For a regular file, *size is its length. For anything else that can be
// read (a pipe, a device) *size is -1 and the caller reads to the end.
// A directory is an error ("Is a directory").
bool os_read_size(OsHandle handle, int64_t* size, std::string* err);

// Reads at most n bytes; *got is 0 only at end of file.
bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err);

// Reads until n bytes have come or the file ends: *got < n only at its end.
inline bool os_read_full(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
  size_t have = 0;
  while (have < n) {
    size_t step = 0;
    if (!os_read(handle, buf + have, n - have, &step, err)) return false;
    if (step == 0) break;
    have += step;
  }
  *got = have;
  return true;
}

// Writes all n bytes, in as many calls as the system needs.
bool os_write(OsHandle handle, const char* data, size_t n, std::string* err);

bool os_close(OsHandle handle, std::string* err);

OsHandle os_standard_input();

// Moves back to the start of a file opened for reading.
bool os_rewind(OsHandle handle, std::string* err);

bool os_change_dir(const std::string& path, std::string* err);

// Makes sure standard input, output and error are open before any file is,
// so that no file of the tool's can take their place. A closed one is opened
// on the null device in the mode that makes any use of it fail. False when
// that cannot be done.
bool ensure_standard_streams();

// The arguments after the program name, as UTF-8 byte strings.
std::vector<std::string> os_arguments(int argc, char** argv);

// A file written under a unique name, which replaces the target only when
// committed. Until then the target is untouched, and a SIGINT, SIGTERM or
// SIGHUP removes the temporary file before the process ends by that signal.
struct StagedFile {
  std::string target;  // the path that the commit replaces, links resolved
  std::string temp;
  OsHandle handle = kNoHandle;
  int slot = -1;  // place in the table the signal handler cleans up
  // The new bytes are copied into the target at commit instead of the
  // temporary file taking its place (see replace_rule.h).
  bool in_place = false;
  uint64_t device = 0, inode = 0;  // of the temporary file
  enum class Put { kNot, kSwapped, kCreated, kReplaced, kWritten } put = Put::kNot;
};

// Opens a new temporary file for `path`, beside the target where its folder
// allows. A target that exists keeps its permission bits (but never setuid or
// setgid), owner, group and extended attributes, or is written in place; a
// symbolic link stays a link and the file it points to gets the new bytes.
// On failure *err says which path failed when it is not the target itself.
bool stage_create(const std::string& path, StagedFile* file, std::string* err);

// Closes the temporary file; any deferred write error shows up here.
inline bool stage_close(StagedFile* file, std::string* err) {
  OsHandle handle = file->handle;
  file->handle = kNoHandle;
  return os_close(handle, err);
}

// Puts the closed temporary file's bytes in place of the target. Where the
// file was swapped in, the old target is kept aside under the temporary name
// until stage_settle, so that stage_restore can still put it back if a later
// commit of the same run fails.
bool stage_commit(StagedFile* file, std::string* err);
void stage_settle(StagedFile* file);
// False, with the reason in *why, when the old target cannot come back: it
// was written in place, or another process has replaced what this run put
// there, which is then left alone.
bool stage_restore(StagedFile* file, std::string* why);

// Closes and removes the temporary file if it is still there.
void stage_discard(StagedFile* file);

// Holds back the cleanup signals while the bundles are put in place, so that
// an interrupt cannot leave some bundles replaced and others removed.
void signals_hold();
void signals_release();

// Standard output that cannot be written must be reported, not die silently.
void ignore_broken_pipe();

#endif  // LUA_BUNDLE_OS_H_
