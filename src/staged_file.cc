// The part of staged files that is the same on every system: temporary
// names and their retries, the wording of failures, and what a settle or a
// roll-back may do.
#include "staged_file.h"

#include "paths.h"
#include "process.h"
#include "staged_file_os.h"
#include "temp_registry.h"

namespace {

// Names taken by other runs of the same process id (leftovers after a crash)
// are skipped; this many are tried before giving up.
constexpr unsigned kAttempts = 1000;

}  // namespace

void stage_forget_temp(StagedFile* file) {
  temp_forget(file->entry);
  file->entry = nullptr;
}

bool stage_open_temp(const std::string& prefix, unsigned mode, StagedFile* file,
                     CreateFailure* failure, std::string* reason) {
  const std::string stem = prefix + std::to_string(os_process_id()) + "-";
  for (unsigned attempt = 0;; ++attempt) {
    file->temp = stem + std::to_string(attempt) + ".tmp";
    // Held from before the name is registered until the file exists, so
    // that the cleanup never removes a file of the same name that another
    // process made in between.
    SignalHold hold;
    TempEntry* entry = temp_register(file->temp);
    OsHandle handle = kNoHandle;
    *failure = os_create_new(file->temp, mode, &handle, reason);
    if (*failure == CreateFailure::kNone) {
      file->handle = handle;
      file->entry = entry;
      return true;
    }
    temp_forget(entry);
    if (*failure != CreateFailure::kExists || attempt + 1 >= kAttempts) return false;
  }
}

std::string temp_failure_message(const StagedFile& file, CreateFailure failure,
                                 const std::string& reason) {
  const std::string temp = shown_path(file.shown_prefix, file.temp);
  if (failure == CreateFailure::kNoDirectory || failure == CreateFailure::kDenied) {
    const std::string folder = folder_of(temp);
    const std::string dir = folder.empty() ? "." : folder;
    return "directory \"" + dir + "\": " + reason;
  }
  return "temporary file \"" + temp + "\": " + reason;
}

bool stage_close(StagedFile* file, std::string* err) {
  OsHandle handle = file->handle;
  file->handle = kNoHandle;
  if (file->reserved && !os_trim_to_end(handle, err)) {
    std::string ignored;
    os_close(handle, &ignored);
    return false;
  }
  return os_close(handle, err);
}

bool stage_settle(StagedFile* file, std::string* warning) {
  if (file->put != StagedFile::Put::kSwapped) return true;
  std::string err;
  const bool removed = os_remove(file->temp, &err);
  stage_forget_temp(file);
  if (!removed)
    *warning =
        "the old file is left as \"" + shown_path(file->shown_prefix, file->temp) + "\": " + err;
  return removed;
}

bool stage_restore(StagedFile* file, std::string* why) {
  const StagedFile::Put put = file->put;
  file->put = StagedFile::Put::kNot;
  std::string ignored;
  switch (put) {
    case StagedFile::Put::kSwapped:
      if (!os_is_file(file->target, file->temp_id)) {
        // Another run has put its finished file there since: undoing it
        // would undo that run's work. The old one is gone for good.
        os_remove(file->temp, &ignored);
        stage_forget_temp(file);
        *why = "replaced by another process meanwhile";
        return false;
      }
      os_exchange(file->temp, file->target);
      os_remove(file->temp, &ignored);  // now the new file
      stage_forget_temp(file);
      return true;
    case StagedFile::Put::kCreated:
      if (!os_is_file(file->target, file->temp_id)) {
        *why = "replaced by another process meanwhile";
        return false;
      }
      os_remove(file->target, &ignored);
      return true;
    case StagedFile::Put::kWritten:
      *why = "written in place";
      return false;
    case StagedFile::Put::kReplaced:
      *why = "the system cannot keep the old file";
      return false;
    case StagedFile::Put::kNot:
      break;
  }
  return true;
}

void stage_discard(StagedFile* file) {
  std::string ignored;
  for (OsHandle* handle : {&file->handle, &file->target_handle}) {
    if (*handle == kNoHandle) continue;
    os_close(*handle, &ignored);
    *handle = kNoHandle;
  }
  if (file->entry != nullptr) {
    os_remove(file->temp, &ignored);
    stage_forget_temp(file);
  }
}
