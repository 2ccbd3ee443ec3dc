// What each system's side gives the shared part of staged files
// (staged_file.cc): the few calls whose spelling differs. Not for use
// elsewhere.
#ifndef LUA_BUNDLE_STAGED_FILE_OS_H_
#define LUA_BUNDLE_STAGED_FILE_OS_H_

#include <string>

#include "file_io.h"
#include "staged_file.h"

enum class CreateFailure {
  kNone,
  kExists,       // the name is taken: try the next
  kNoDirectory,  // the folder is missing, or a file stands in its way
  kDenied,       // the folder may not be written
  kNameTooLong,
  kOther,
};

// Creates `path`, which must not exist yet, for reading and writing, with no
// permission beyond `mode`. On failure *reason is the system's words.
CreateFailure os_create_new(const std::string& path, unsigned mode, OsHandle* handle,
                            std::string* reason);

bool os_remove(const std::string& path, std::string* err);

// Gives back the room a file holds past its end.
bool os_trim_to_end(OsHandle handle, std::string* err);

// Whether `path` (not followed if a link) is the file `id` names.
bool os_is_file(const std::string& path, const FileId& id);

// Swaps the two names; false where the system cannot.
bool os_exchange(const std::string& a, const std::string& b);

// Shared by both sides' stage_create: makes `prefix<pid>-<n>.tmp` for the
// first free n, registered for the cleanup, and sets file->temp and
// file->handle. On failure file->temp is the name last tried.
bool stage_open_temp(const std::string& prefix, unsigned mode, StagedFile* file,
                     CreateFailure* failure, std::string* reason);

// "directory \"out/\": Permission denied" where the folder is at fault, else
// "temporary file \"...\": <reason>".
std::string temp_failure_message(const StagedFile& file, CreateFailure failure,
                                 const std::string& reason);

// Forgets the temporary file, which is no longer there under its name.
void stage_forget_temp(StagedFile* file);

#endif  // LUA_BUNDLE_STAGED_FILE_OS_H_
