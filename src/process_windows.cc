// Process set-up on Windows: arguments from the wide command line, and
// Ctrl-C, which arrives on a thread of its own.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "temp_registry.h"
#include "windows_api.h"

namespace {

// Taken by a hold and by the console handler, so that the handler waits out
// a commit or a change of the registry. Made on first use, before any
// handler can run.
struct Lock {
  CRITICAL_SECTION section;
  Lock() { InitializeCriticalSection(&section); }
};
CRITICAL_SECTION* lock() {
  static Lock the_lock;
  return &the_lock.section;
}
bool g_handler_installed = false;

BOOL WINAPI on_console_break(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(lock());
      temp_remove_all();
      ExitProcess(STATUS_CONTROL_C_EXIT);
    default:
      return FALSE;
  }
}

}  // namespace

bool ensure_standard_streams() {
  // A closed stream has no handle; writes to it then fail, which is what the
  // POSIX side arranges with the null device.
  return true;
}

std::vector<std::string> os_arguments(int, char**) {
  // The narrow argv is in the ANSI code page; names are UTF-8.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    args.push_back(narrow(wide[i]));
  }
  LocalFree(wide);
  return args;
}

void process_setup() { lock(); }

unsigned long os_process_id() { return GetCurrentProcessId(); }

void install_cleanup_handler() {
  if (g_handler_installed) return;
  g_handler_installed = true;
  SetConsoleCtrlHandler(on_console_break, TRUE);
}

void signals_hold() { EnterCriticalSection(lock()); }
void signals_release() { LeaveCriticalSection(lock()); }

void remove_file_for_cleanup(const char* path) {
  std::wstring wide;
  if (widen(path, &wide)) DeleteFileW(wide.c_str());
}

void write_error_line_now(const char* text, size_t n) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  for (const auto& [data, size] : {std::pair{text, n}, std::pair{"\r\n", size_t{2}}}) {
    for (size_t at = 0; at < size;) {
      DWORD wrote = 0;
      if (!WriteFile(err, data + at, static_cast<DWORD>(size - at), &wrote, nullptr) || wrote == 0)
        return;
      at += wrote;
    }
  }
}

void exit_now(int status) { ExitProcess(static_cast<UINT>(status)); }
