// Staged files on Windows: the temporary files Ctrl-C removes, and the
// replacing rename that puts a file in place.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>

#include "process.h"
#include "staged_file.h"
#include "windows_api.h"

namespace {

constexpr int kSlots = 4;       // three bundles and a depfile
wchar_t* g_temp_paths[kSlots];  // guarded by g_lock
CRITICAL_SECTION g_lock;
bool g_lock_ready = false;
void remove_temps() {
  for (wchar_t*& path : g_temp_paths) {
    if (path != nullptr) DeleteFileW(path);
  }
}

// Runs on a thread of its own. The lock waits out a commit in progress, so
// the bundles are either all put in place or none.
BOOL WINAPI on_console_break(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(&g_lock);
      remove_temps();
      ExitProcess(STATUS_CONTROL_C_EXIT);
    default:
      return FALSE;
  }
}

void install_handler() {
  if (g_lock_ready) return;
  InitializeCriticalSection(&g_lock);
  g_lock_ready = true;
  SetConsoleCtrlHandler(on_console_break, TRUE);
}

}  // namespace

bool stage_create(const std::string& path, StagedFile* file, std::string* err) {
  install_handler();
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

  EnterCriticalSection(&g_lock);
  int slot = 0;
  while (slot < kSlots && g_temp_paths[slot] != nullptr) ++slot;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string temp;
  std::wstring wide_temp;
  for (unsigned attempt = 0; slot < kSlots && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = path + ".lua_bundle-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(attempt) + ".tmp";
    widen(temp, &wide_temp);
    // Shared for deletion, so that Ctrl-C can remove it while it is open.
    h = CreateFileW(wide_temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS || attempt >= 1000) {
        LeaveCriticalSection(&g_lock);
        fail_with(code, err, wide_temp);
        // Say which path failed: the bundle's folder, or the temporary file.
        if (code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
          const size_t slash = path.find_last_of("/\\");
          const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
          *err = "folder \"" + dir + "\": " + *err;
        } else {
          *err = "temporary file \"" + temp + "\": " + *err;
        }
        return false;
      }
    }
  }
  if (slot == kSlots) {
    LeaveCriticalSection(&g_lock);
    *err = "Too many open files";
    return false;
  }
  file->target = path;
  file->temp = std::move(temp);
  file->handle = h;
  file->slot = slot;
  g_temp_paths[slot] = _wcsdup(wide_temp.c_str());
  LeaveCriticalSection(&g_lock);
  return true;
}

namespace {

void forget_temp(StagedFile* file) {
  EnterCriticalSection(&g_lock);
  free(g_temp_paths[file->slot]);
  g_temp_paths[file->slot] = nullptr;
  LeaveCriticalSection(&g_lock);
  file->slot = -1;
}

}  // namespace

bool stage_commit(StagedFile* file, std::string* err) {
  std::wstring temp, target;
  widen(file->temp, &temp);
  widen(file->target, &target);
  // A reader that holds the old bundle open without sharing it for deletion
  // blocks the replacement; such readers are brief, so wait for them a while.
  for (int attempt = 0; !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
       ++attempt) {
    DWORD code = GetLastError();
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!busy || attempt == 100) return fail_with(code, err, target);
    Sleep(20);
  }
  file->put = StagedFile::Put::kReplaced;
  forget_temp(file);
  return true;
}

// The replacing rename keeps nothing of the old bundle to go back to.
void stage_settle(StagedFile*) {}
bool stage_restore(StagedFile* file, std::string* why) {
  const bool replaced = file->put == StagedFile::Put::kReplaced;
  file->put = StagedFile::Put::kNot;
  if (replaced) *why = "the system cannot keep the old file";
  return !replaced;
}

void stage_discard(StagedFile* file) {
  if (file->handle != kNoHandle) {
    CloseHandle(file->handle);
    file->handle = kNoHandle;
  }
  if (file->slot >= 0) {
    std::wstring temp;
    widen(file->temp, &temp);
    DeleteFileW(temp.c_str());
    forget_temp(file);
  }
}

void signals_hold() {
  if (g_lock_ready) EnterCriticalSection(&g_lock);
}

void signals_release() {
  if (g_lock_ready) LeaveCriticalSection(&g_lock);
}
