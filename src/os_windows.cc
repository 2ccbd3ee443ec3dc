// The file API on Windows. Names are UTF-8 bytes and go to the
// wide-character calls; reasons for failures are given in the same words as
// on POSIX systems, so messages do not depend on the platform.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>

#include "os.h"

const OsHandle kNoHandle = INVALID_HANDLE_VALUE;

namespace {

constexpr int kSlots = 4;       // three bundles and a depfile
wchar_t* g_temp_paths[kSlots];  // guarded by g_lock
CRITICAL_SECTION g_lock;
bool g_lock_ready = false;

bool widen(const std::string& path, std::wstring* out) {
  out->clear();
  if (path.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                              static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      out->data(), n);
  return true;
}

bool is_directory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A missing folder on the way is "No such file or directory"; a file where a
// folder should be is "Not a directory", as on POSIX systems.
bool some_parent_is_a_file(const std::wstring& path) {
  for (size_t at = path.find_first_of(L"/\\"); at != std::wstring::npos;
       at = path.find_first_of(L"/\\", at + 1)) {
    std::wstring prefix = path.substr(0, at);
    if (prefix.empty() || prefix.back() == L':') continue;
    DWORD attributes = GetFileAttributesW(prefix.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  }
  return false;
}

bool fail_with(DWORD code, std::string* err, const std::wstring& path = std::wstring()) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      *err = some_parent_is_a_file(path) ? "Not a directory" : "No such file or directory";
      break;
    case ERROR_DIRECTORY:
      *err = "Not a directory";
      break;
    case ERROR_ACCESS_DENIED:
      *err = !path.empty() && is_directory(path) ? "Is a directory" : "Permission denied";
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      *err = "Device or resource busy";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      *err = "No space left on device";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      *err = "File exists";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      *err = "Cannot allocate memory";
      break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      *err = "Broken pipe";
      break;
    default: {
      char text[256];
      DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, text, sizeof text, nullptr);
      while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
      *err = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    }
  }
  return false;
}

bool fail(std::string* err, const std::wstring& path = std::wstring()) {
  return fail_with(GetLastError(), err, path);
}

bool bad_name(std::string* err) {
  *err = "Invalid argument";  // not UTF-8: no Windows name can hold it
  return false;
}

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

bool os_open_read(const std::string& path, OsHandle* handle, std::string* err) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(err, wide);
  *handle = h;
  return true;
}

bool os_open_regular(const std::string& path, OsHandle* handle, std::string* err) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  if (is_directory(wide)) {
    *err = "Is a directory";
    return false;
  }
  if (!os_open_read(path, handle, err)) return false;
  if (GetFileType(*handle) != FILE_TYPE_DISK) {
    CloseHandle(*handle);
    *handle = kNoHandle;
    *err = "Not a regular file";
    return false;
  }
  return true;
}

bool os_read_size(OsHandle handle, int64_t* size, std::string* err) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *size = -1;
    return true;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle, &length)) return fail(err);
  *size = static_cast<int64_t>(length.QuadPart);
  return true;
}

bool os_read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
  constexpr size_t kMaxChunk = size_t{1} << 30;
  DWORD want = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
  DWORD done = 0;
  if (!ReadFile(handle, buf, want, &done, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) {  // the writer has gone: end of file
      *got = 0;
      return true;
    }
    return fail(err);
  }
  *got = done;
  return true;
}

bool os_write(OsHandle handle, const char* data, size_t n, std::string* err) {
  constexpr size_t kMaxChunk = size_t{1} << 30;
  while (n > 0) {
    DWORD want = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
    DWORD done = 0;
    if (!WriteFile(handle, data, want, &done, nullptr)) return fail(err);
    data += done;
    n -= done;
  }
  return true;
}

bool os_close(OsHandle handle, std::string* err) {
  if (!CloseHandle(handle)) return fail(err);
  return true;
}

OsHandle os_standard_input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool os_rewind(OsHandle handle, std::string* err) {
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN)) return fail(err);
  return true;
}

bool os_change_dir(const std::string& path, std::string* err) {
  std::wstring wide;
  if (!widen(path, &wide)) return bad_name(err);
  if (!SetCurrentDirectoryW(wide.c_str())) return fail(err, wide);
  return true;
}

bool ensure_standard_streams() {
  // A closed stream has no handle; the C runtime's output to it then fails,
  // which is what the POSIX side arranges with the null device.
  return true;
}

std::vector<std::string> os_arguments(int, char**) {
  // The narrow argv is in the ANSI code page; names are UTF-8.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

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

void ignore_broken_pipe() {}
