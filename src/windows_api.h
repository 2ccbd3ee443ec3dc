// What the Windows side of the file API shares: UTF-8 names to the
// wide-character calls, and Windows errors in the words POSIX systems use,
// so that messages do not depend on the platform.
#ifndef LUA_BUNDLE_WINDOWS_API_H_
#define LUA_BUNDLE_WINDOWS_API_H_

#include <windows.h>

#include <string>

// False when `path` is not UTF-8: no Windows name can hold it.
bool widen(const std::string& path, std::wstring* out);
// The UTF-8 spelling of a name the system gave.
std::string narrow(const std::wstring& text);
// Sets *err to the reason for `code`; `path`, when given, tells a folder or a
// missing parent apart. Always false.
bool fail_with(DWORD code, std::string* err, const std::wstring& path = std::wstring());
bool fail(std::string* err, const std::wstring& path = std::wstring());
bool bad_name(std::string* err);

#endif  // LUA_BUNDLE_WINDOWS_API_H_
