// A file written under a unique temporary name that replaces its target only
// when committed. Until then the target is untouched, and a signal that ends
// the process removes the temporary file first (temp_registry.h). The whole
// life of one lives here, on top of the file system's primitives, as git's
// tempfile.c keeps it:
//
//   create -> write... -> close -> ready -> commit -> settle
//                                              \-> restore (a later commit failed)
//   discard at any point removes what is left.
#ifndef LUA_BUNDLE_STAGED_FILE_H_
#define LUA_BUNDLE_STAGED_FILE_H_

#include <cstdint>
#include <string>

#include "file_system.h"

struct TempEntry;

class StagedFile {
 public:
  enum class Put {
    kNot,       // nothing done to the target
    kSwapped,   // exchanged: the old target waits under the temporary name
    kCreated,   // there was no target
    kReplaced,  // renamed over the target, which is gone
    kWritten,   // copied into the target
  };

  // Messages spell paths as the folder the tool was started in does, which
  // spells the working folder `shown_prefix`.
  StagedFile(FileSystem& fs, std::string shown_prefix);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Opens a new temporary file for `path`, beside the file really written
  // (links followed) where its folder allows. A target that exists keeps its
  // permission bits (but never set-user-ID or set-group-ID), owner, group
  // and extended attributes, or is written in place; a symbolic link stays a
  // link and the file it points to gets the new bytes. On failure *err says
  // which path failed when it is not the target itself.
  bool create(const std::string& path, std::string* err);

  bool write(const char* data, size_t n, std::string* err);

  // Closes the temporary file; any deferred write error shows up here.
  bool close(std::string* err);

  // Whether the target can be replaced now: false, with *err saying why,
  // when something holds it so that the commit would fail. Asked of every
  // file of a run before the first is put in place.
  bool ready(std::string* err);

  // Puts the closed temporary file's bytes in place of the target. Where it
  // was swapped in, the old target waits under the temporary name until
  // settle, so that restore can still put it back.
  bool commit(std::string* err);

  // Removes what the commit left: the old target kept aside, or the staging
  // copy of an in-place write. False, with *warning naming the file left
  // behind, when that cannot be removed; the commit stands all the same.
  bool settle(std::string* warning);

  // Undoes a commit. False, with the reason in *why, when the old target
  // cannot come back: it was written in place, the system could not keep
  // it, or another process has replaced what this run put there, which is
  // then left alone.
  bool restore(std::string* why);

  // Closes and removes the temporary file if it is still there. False, with
  // *warning naming it, when it cannot be removed.
  bool discard(std::string* warning);

  Put put() const { return put_; }
  const std::string& target() const { return target_; }
  const std::string& temp() const { return temp_; }
  OsHandle handle() const { return handle_; }

 private:
  // What is there to replace, worked out from one look at the target.
  struct Plan {
    std::string target;  // links followed
    bool exists = false;
    FileInfo old;   // of the target, when it exists
    unsigned mode;  // the bits the new file ends with
  };
  bool plan(const std::string& path, Plan* plan, std::string* err);
  // Makes `prefix<pid>-<n>.tmp` for the first free n, registered for the
  // cleanup. On failure temp_ is the name last tried.
  bool make_temp(const std::string& prefix, unsigned mode, FileFailure* failure,
                 std::string* reason);
  std::string temp_failure(FileFailure failure, const std::string& reason) const;
  void reserve_room(const Plan& plan);
  bool lock_target(std::string* err);
  bool write_in_place(std::string* err);
  bool is_ours(const std::string& path);
  bool remove_temp(std::string* reason);
  std::string shown(const std::string& path) const;
  void forget_temp();

  FileSystem& fs_;
  std::string shown_prefix_;
  std::string target_;
  std::string temp_;
  OsHandle handle_ = kNoHandle;
  TempEntry* entry_ = nullptr;  // while the temporary file exists
  FileId temp_id_;              // to tell our own file from another's later
  // The new bytes are copied into the target at commit instead of the
  // temporary file taking its place (see replace_rule.h); the target is
  // then held open, and locked, from the start.
  bool in_place_ = false;
  OsHandle target_handle_ = kNoHandle;
  // Room for the old file's size was set aside on the disk at the start
  // (the new bytes mostly fill the same); what is left past the end goes
  // back at close.
  bool reserved_ = false;
  // The bits a swapped-in file ends with, set once its bytes are written:
  // until then the owner may read it back, whatever the target's bits.
  unsigned final_mode_ = 0600;
  Put put_ = Put::kNot;
};

#endif  // LUA_BUNDLE_STAGED_FILE_H_
