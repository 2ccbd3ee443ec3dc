// A file written under a unique temporary name that replaces its target only
// when committed. Until then the target is untouched, and a signal that ends
// the process removes the temporary file first (temp_registry.h).
//
// The life of one: stage_create, writes to `handle`, stage_close, then either
// stage_commit and, once every file of the run is in place, stage_settle; or
// stage_restore to undo a commit; or stage_discard at any point.
#ifndef LUA_BUNDLE_STAGED_FILE_H_
#define LUA_BUNDLE_STAGED_FILE_H_

#include <string>

#include "file_io.h"

struct TempEntry;

struct StagedFile {
  // How the folder the tool was started in spells the working folder, for
  // the paths that messages name.
  std::string shown_prefix;
  std::string target;  // the path the commit replaces, links resolved
  std::string temp;
  OsHandle handle = kNoHandle;
  TempEntry* entry = nullptr;  // while the temporary file exists
  FileId temp_id;              // to tell our own file from another's later
  // The new bytes are copied into the target at commit instead of the
  // temporary file taking its place (see replace_rule.h); the target is then
  // held open, and locked, from the start.
  bool in_place = false;
  OsHandle target_handle = kNoHandle;
  // Room for the old file's size was set aside on the disk at the start
  // (the new bytes mostly fill the same); what is left past the end goes
  // back at stage_close.
  bool reserved = false;
  enum class Put {
    kNot,       // nothing done to the target
    kSwapped,   // exchanged: the old target waits under the temporary name
    kCreated,   // there was no target
    kReplaced,  // renamed over the target, which is gone
    kWritten,   // copied into the target
  } put = Put::kNot;

  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
};

// Opens a new temporary file for `path`, beside the target where its folder
// allows. A target that exists keeps its permission bits (but never setuid or
// setgid), owner, group and extended attributes, or is written in place; a
// symbolic link stays a link and the file it points to gets the new bytes.
// On failure *err says which path failed when it is not the target itself.
bool stage_create(const std::string& path, StagedFile* file, std::string* err);

// Closes the temporary file; any deferred write error shows up here.
bool stage_close(StagedFile* file, std::string* err);

// Whether the target can be replaced now: false, with *err saying why, when
// something holds it so that the commit would fail (a reader on Windows that
// does not share the file for deletion). Asked of every file of a run
// before the first is put in place.
bool stage_ready(StagedFile* file, std::string* err);

// Puts the closed temporary file's bytes in place of the target. Where the
// file was swapped in, the old target is kept aside under the temporary name
// until stage_settle, so that stage_restore can still put it back if a later
// commit of the same run fails.
bool stage_commit(StagedFile* file, std::string* err);

// Removes the old target kept aside. False, with *warning naming the file
// left behind, when it cannot be removed; the commit stands all the same.
bool stage_settle(StagedFile* file, std::string* warning);

// False, with the reason in *why, when the old target cannot come back: it
// was written in place, the system could not keep it, or another process has
// replaced what this run put there, which is then left alone.
bool stage_restore(StagedFile* file, std::string* why);

// Closes and removes the temporary file if it is still there.
void stage_discard(StagedFile* file);

#endif  // LUA_BUNDLE_STAGED_FILE_H_
