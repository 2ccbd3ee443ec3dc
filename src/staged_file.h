// A file written under a unique name that replaces its target only when
// committed.
#ifndef LUA_BUNDLE_STAGED_FILE_H_
#define LUA_BUNDLE_STAGED_FILE_H_

#include <cstdint>
#include <string>

#include "file_io.h"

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

#endif  // LUA_BUNDLE_STAGED_FILE_H_
