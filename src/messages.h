// The one place that writes diagnostics: "lua_bundle: " and the message on
// standard error, after whatever standard output still holds, so that the
// two come in order on a shared stream.
#ifndef LUA_BUNDLE_MESSAGES_H_
#define LUA_BUNDLE_MESSAGES_H_

#include <string>
#include <string_view>

// Control bytes (C0 and DEL) shown as \xNN, so that a file name cannot write
// terminal escapes to the user's screen; every other byte stays as it is.
std::string printable(std::string_view text);

void print_message(const std::string& message);

// A message and, on the next line, `hint` as it stands.
void print_message(const std::string& message, const char* hint);

#endif  // LUA_BUNDLE_MESSAGES_H_
