// Staged files on Windows: the replacing rename that puts a file in place,
// waiting a while for readers that hold the old one open.
#include <windows.h>

#include <string>

#include "staged_file.h"
#include "staged_file_os.h"
#include "windows_api.h"

CreateFailure os_create_new(const std::string& path, unsigned, OsHandle* handle,
                            std::string* reason) {
  std::wstring wide;
  if (!widen(path, &wide)) {
    bad_name(reason);
    return CreateFailure::kOther;
  }
  // Shared for deletion, so that Ctrl-C can remove it while it is open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *handle = h;
    return CreateFailure::kNone;
  }
  const DWORD code = GetLastError();
  fail_with(code, reason, wide);
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return CreateFailure::kExists;
    case ERROR_PATH_NOT_FOUND:
      return CreateFailure::kNoDirectory;
    case ERROR_ACCESS_DENIED:
      return CreateFailure::kDenied;
    case ERROR_FILENAME_EXCED_RANGE:
      return CreateFailure::kNameTooLong;
    default:
      return CreateFailure::kOther;
  }
}

bool os_remove(const std::string& path, std::string* err) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  return DeleteFileW(wide.c_str()) || fail(err, wide);
}

// Nothing is reserved ahead on Windows.
bool os_trim_to_end(OsHandle, std::string*) { return true; }

bool os_is_file(const std::string& path, const FileId& id) {
  FileInfo info;
  std::string err;
  return os_path_info(path, &info, &err) && info.id == id;
}

// The replacing rename keeps nothing of the old file to go back to.
bool os_exchange(const std::string&, const std::string&) { return false; }

bool stage_create(const std::string& path, StagedFile* file, std::string* err) {
  std::wstring target;
  if (!widen(path, &target)) return bad_name(err);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      *err = "Is a directory";
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      *err = "Permission denied";
      return false;
    }
  }
  CreateFailure failure = CreateFailure::kNone;
  std::string reason;
  if (!stage_open_temp(path + ".lua_bundle-", 0, file, &failure, &reason)) {
    *err = temp_failure_message(*file, failure, reason);
    return false;
  }
  file->target = path;
  FileInfo mine;
  if (!os_file_info(file->handle, &mine, err)) {
    stage_discard(file);
    return false;
  }
  file->temp_id = mine.id;
  return true;
}

namespace {

// Readers that hold the target without sharing it for deletion block the
// replacing rename; such readers are brief, so they are waited for a while.
template <typename Try>
DWORD with_patience(Try attempt) {
  for (int tries = 0;; ++tries) {
    if (attempt()) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!busy || tries == 100) return code;
    Sleep(20);
  }
}

}  // namespace

bool stage_ready(StagedFile* file, std::string* err) {
  std::wstring target;
  widen(file->target, &target);
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
    return true;  // nothing to replace
  HANDLE held = INVALID_HANDLE_VALUE;
  const DWORD code = with_patience([&] {
    held =
        CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held != INVALID_HANDLE_VALUE;
  });
  if (code == ERROR_SUCCESS) {
    CloseHandle(held);
    return true;
  }
  if (code == ERROR_SHARING_VIOLATION) {
    *err = "in use by another process";
    return false;
  }
  return fail_with(code, err, target);
}

bool stage_commit(StagedFile* file, std::string* err) {
  std::wstring temp, target;
  widen(file->temp, &temp);
  widen(file->target, &target);
  const bool existed = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  const DWORD code = with_patience(
      [&] { return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
  if (code != ERROR_SUCCESS) return fail_with(code, err, target);
  file->put = existed ? StagedFile::Put::kReplaced : StagedFile::Put::kCreated;
  stage_forget_temp(file);
  return true;
}
