#include "staged_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "page_buffer.h"
#include "paths.h"
#include "process.h"
#include "replace_rule.h"
#include "temp_registry.h"

namespace {

// Names taken by other runs of the same process id (leftovers after a crash)
// are skipped; this many are tried before giving up.
constexpr unsigned kAttempts = 1000;

// The disk's room for a new file as large as the old one is set aside at
// once from this size on: ext4 otherwise finds it block by block as the
// file grows, a twentieth of a large run's time. Small files gain nothing.
constexpr uint64_t kReserveFrom = uint64_t{256} * 1024;

unsigned new_file_mode() {
#ifdef _WIN32
  return 0666;
#else
  return 0666 & ~process_umask();
#endif
}

}  // namespace

StagedFile::StagedFile(FileSystem& fs, std::string shown_prefix)
    : fs_(fs), shown_prefix_(std::move(shown_prefix)) {}

StagedFile::~StagedFile() {
  std::string ignored;
  discard(&ignored);
}

std::string StagedFile::shown(const std::string& path) const {
  return shown_path(shown_prefix_, path);
}

bool StagedFile::plan(const std::string& path, Plan* plan, std::string* err) {
  if (!fs_.final_path(path, &plan->target, err)) return false;
  FileFailure failure = FileFailure::kNone;
  std::string why;
  plan->exists = fs_.stat(plan->target, true, &plan->old, &why, &failure);
  if (!plan->exists && failure != FileFailure::kMissing) {
    *err = why;
    return false;
  }
  if (plan->exists) {
    if (plan->old.kind == FileInfo::Kind::kDirectory) {
      *err = std::strerror(EISDIR);
      return false;
    }
    if (plan->old.kind != FileInfo::Kind::kRegular) {
      *err = "Not a regular file";
      return false;
    }
    if (fs_.is_running_program(plan->old)) {
      *err = std::strerror(ETXTBSY);
      return false;
    }
    // A bundle the user made read-only is not overwritten, as with a plain
    // create.
    if (!fs_.may_write(plan->target, err)) return false;
  }
  // A temporary file gets no more permission at any moment than it will
  // end with: no more than the owner's part of it when it is made, then the
  // old file's bits (never set-user-ID or set-group-ID) or a new file's.
  plan->mode = plan->exists ? plan->old.mode & 01777 : new_file_mode();
  return true;
}

bool StagedFile::make_temp(const std::string& prefix, unsigned mode, FileFailure* failure,
                           std::string* reason) {
  const std::string stem = prefix + std::to_string(os_process_id()) + "-";
  for (unsigned attempt = 0;; ++attempt) {
    temp_ = stem + std::to_string(attempt) + ".tmp";
    // Held from before the name is registered until the file exists, so
    // that the cleanup never removes a file of the same name that another
    // process made in between.
    SignalHold hold;
    TempEntry* entry = temp_register(temp_);
    OsHandle handle = kNoHandle;
    *failure = FileFailure::kNone;
    if (fs_.create(temp_, mode, &handle, reason, failure)) {
      handle_ = handle;
      entry_ = entry;
      return true;
    }
    temp_forget(entry);
    if (*failure != FileFailure::kExists || attempt + 1 >= kAttempts) return false;
  }
}

std::string StagedFile::temp_failure(FileFailure failure, const std::string& reason) const {
  const std::string temp = shown(temp_);
  if (failure == FileFailure::kMissing || failure == FileFailure::kNoDirectory ||
      failure == FileFailure::kDenied) {
    const std::string folder = folder_of(temp);
    return "directory \"" + (folder.empty() ? std::string(".") : folder) + "\": " + reason;
  }
  return "temporary file \"" + temp + "\": " + reason;
}

void StagedFile::reserve_room(const Plan& plan) {
  if (!plan.exists || static_cast<uint64_t>(plan.old.size) < kReserveFrom) return;
  std::string ignored;
  switch (fs_.reserve(handle_, static_cast<uint64_t>(plan.old.size), &ignored)) {
    case Reserve::kDone:
      reserved_ = true;
      break;
    case Reserve::kFailed:
      // A disk too full for it may have given part: that goes back at
      // once, so that the writes find what room there is.
      fs_.truncate(handle_, 0, &ignored);
      break;
    case Reserve::kUnsupported:
      break;
  }
}

// A target written in place is opened, and locked, when it is staged: runs
// that write the same file in place take turns (an exclusive lock held until
// the copy is done), so that their bytes never interleave. The wait comes
// before the commit, while a signal can still end the run.
bool StagedFile::lock_target(std::string* err) {
  if (!fs_.open(target_, Access::kWrite, &target_handle_, err)) {
    target_handle_ = kNoHandle;
    return false;
  }
  FileInfo info;
  if (!fs_.info(target_handle_, &info, err)) return false;
  if (info.kind != FileInfo::Kind::kRegular) {
    *err = "Not a regular file";
    return false;
  }
  return fs_.lock(target_handle_, err);
}

bool StagedFile::create(const std::string& path, std::string* err) {
  Plan plan;
  if (!this->plan(path, &plan, err)) return false;
  target_ = plan.target;
  ReplaceFacts facts;
  facts.target_exists = plan.exists;
  FileFailure failure = FileFailure::kNone;
  std::string reason;
  // The owner's alone, and readable by the owner: the new bytes are read
  // back (a copy checked, a map made, an in-place write) before the file
  // gets the target's bits.
  if (make_temp(plan.target + ".lua_bundle-", 0600, &failure, &reason)) {
    facts.temp_beside = true;
  } else {
    // A file the user may write in a folder the user may not: the bytes are
    // staged elsewhere and copied in at commit.
    const std::string elsewhere = fs_.staging_dir();
    const bool folder_refuses =
        failure == FileFailure::kDenied || failure == FileFailure::kNameTooLong;
    if (!kWritesInPlace || !plan.exists || !folder_refuses || elsewhere.empty()) {
      *err = temp_failure(failure, reason);
      return false;
    }
    if (!make_temp(elsewhere + "/lua_bundle-", 0600, &failure, &reason)) {
      *err = temp_failure(FileFailure::kOther, reason);
      return false;
    }
  }
  if (facts.temp_beside && plan.exists) {
    facts.single_link = plan.old.links == 1;
    facts.metadata_kept = fs_.copy_metadata(plan.target, plan.old, handle_);
  }
  in_place_ = kWritesInPlace && choose_replace(facts) == Replace::kInPlace;
  if (!in_place_) reserve_room(plan);
  // A file written in place keeps the target's own bits; its staging copy
  // stays the owner's alone.
  final_mode_ = plan.mode;
  bool ok = !in_place_ || lock_target(err);
  FileInfo mine;
  ok = ok && fs_.info(handle_, &mine, err);
  if (!ok) {
    std::string ignored;
    discard(&ignored);
    return false;
  }
  temp_id_ = mine.id;
  return true;
}

bool StagedFile::write(const char* data, size_t n, std::string* err) {
  return fs_.write(handle_, data, n, err);
}

bool StagedFile::close(std::string* err) {
  const OsHandle handle = handle_;
  handle_ = kNoHandle;
  std::string ignored;
  FileInfo info;
  if ((reserved_ && (!fs_.info(handle, &info, err) ||
                     !fs_.truncate(handle, static_cast<uint64_t>(info.size), err))) ||
      (!in_place_ && !fs_.set_mode(handle, final_mode_, err))) {
    fs_.close(handle, &ignored);
    return false;
  }
  return fs_.close(handle, err);
}

bool StagedFile::ready(std::string* err) { return in_place_ || fs_.ready_to_replace(target_, err); }

bool StagedFile::remove_temp(std::string* reason) {
  if (entry_ == nullptr) return true;
  if (!fs_.unlink(temp_, reason)) return false;
  forget_temp();
  return true;
}

// The temporary name is no longer ours to remove, on a signal or at exit.
void StagedFile::forget_temp() {
  temp_forget(entry_);
  entry_ = nullptr;
}

// The target keeps its inode, and with it its owner, links and attributes.
// A crash, or a failure the reservation did not foresee, during the copy
// can leave it torn; the message then says so.
bool StagedFile::write_in_place(std::string* err) {
  OsHandle from = kNoHandle;
  if (!fs_.open(temp_, Access::kRead, &from, err)) return false;
  const OsHandle to = target_handle_;
  target_handle_ = kNoHandle;
  FileInfo staged;
  std::string ignored;
  bool ok = fs_.info(from, &staged, err);
  if (ok && fs_.reserve(to, static_cast<uint64_t>(staged.size), err) == Reserve::kFailed)
    ok = false;
  if (ok) {
    PageBuffer buf;
    buf.allocate(size_t{256} * 1024);
    uint64_t copied = 0;
    for (size_t got = 1; ok && got > 0;) {
      ok = fs_.read(from, buf.data(), buf.size(), &got, err) &&
           (got == 0 || fs_.write(to, buf.data(), got, err));
      copied += got;
    }
    ok = ok && fs_.truncate(to, copied, err);
    if (!ok) *err += " while writing in place: the bundle is torn; run again";
  }
  if (!fs_.close(to, ok ? err : &ignored)) ok = false;
  fs_.close(from, &ignored);
  if (!ok) return false;
  put_ = Put::kWritten;
  return true;
}

bool StagedFile::commit(std::string* err) {
  if (in_place_) return write_in_place(err);
  // Swapping the files is as atomic as a replacing rename, keeps the old
  // bundle for a roll-back, and spares ext4's rename heuristic, which
  // allocates and starts writing out the whole new file before the rename
  // returns: most of the run's time on large bundles.
  std::string why;
  const Exchange exchanged = fs_.exchange(temp_, target_, &why);
  switch (exchanged) {
    case Exchange::kDone: {
      put_ = Put::kSwapped;
      // Whatever was swapped out must be a file: a folder put in place of
      // the bundle during the run goes back where it was, never under a
      // name that says it may be deleted.
      FileInfo old;
      std::string ignored;
      if (fs_.stat(temp_, false, &old, &ignored) && old.kind != FileInfo::Kind::kRegular) {
        fs_.exchange(temp_, target_, &ignored);
        put_ = Put::kNot;
        *err = "Not a regular file";
        return false;
      }
      return true;
    }
    case Exchange::kFailed:
      *err = why;
      return false;
    case Exchange::kNoTarget:
    case Exchange::kUnsupported:
      break;
  }
  // No target yet, or a file system without the swap: a plain rename. Only
  // the latter has to look whether it replaces a file.
  FileInfo there;
  std::string ignored;
  const bool existed =
      exchanged == Exchange::kUnsupported && fs_.stat(target_, false, &there, &ignored);
  if (!fs_.rename(temp_, target_, err)) return false;
  put_ = existed ? Put::kReplaced : Put::kCreated;
  forget_temp();
  return true;
}

bool StagedFile::settle(std::string* warning) {
  if (put_ != Put::kSwapped && put_ != Put::kWritten) return true;
  std::string reason;
  if (remove_temp(&reason)) return true;
  *warning = std::string(put_ == Put::kSwapped ? "the old file" : "the staging copy") +
             " is left as \"" + shown(temp_) + "\": " + reason;
  forget_temp();
  return false;
}

bool StagedFile::is_ours(const std::string& path) {
  FileInfo info;
  std::string ignored;
  return fs_.stat(path, false, &info, &ignored) && info.id == temp_id_;
}

bool StagedFile::restore(std::string* why) {
  const Put put = put_;
  put_ = Put::kNot;
  std::string ignored;
  switch (put) {
    case Put::kSwapped:
      if (!is_ours(target_)) {
        // Another run has put its finished file there since: undoing it
        // would undo that run's work. The old one is gone for good.
        remove_temp(&ignored);
        *why = "replaced by another process meanwhile";
        return false;
      }
      fs_.exchange(temp_, target_, &ignored);
      remove_temp(&ignored);  // now the new file; a leftover is named by discard
      return true;
    case Put::kCreated:
      if (!is_ours(target_)) {
        *why = "replaced by another process meanwhile";
        return false;
      }
      fs_.unlink(target_, &ignored);
      return true;
    case Put::kWritten:
      *why = "written in place";
      return false;
    case Put::kReplaced:
      *why = "the system cannot keep the old file";
      return false;
    case Put::kNot:
      break;
  }
  return true;
}

bool StagedFile::discard(std::string* warning) {
  std::string ignored;
  for (OsHandle* handle : {&handle_, &target_handle_}) {
    if (*handle == kNoHandle) continue;
    fs_.close(*handle, &ignored);
    *handle = kNoHandle;
  }
  std::string reason;
  if (remove_temp(&reason)) return true;
  *warning = std::string(1, '"').append(shown(temp_)).append("\" is left: ").append(reason);
  forget_temp();
  return false;
}
