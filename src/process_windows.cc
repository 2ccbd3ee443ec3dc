// Process set-up on Windows: arguments from the wide command line.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "process.h"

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

void ignore_broken_pipe() {}
