// The callables that rooms read bytes from and write text to, so that a
// room need not know whether a file, a bundle being made or a test's string
// is at the other end.
#ifndef LUA_BUNDLE_STREAMS_H_
#define LUA_BUNDLE_STREAMS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Reads at most n bytes into buf; *got is 0 only at the end.
using ReadBytes = std::function<bool(char* buf, size_t n, size_t* got, std::string* err)>;

// Takes all of `text` or fails with the reason in *err.
using WriteText = std::function<bool(std::string_view text, std::string* err)>;

#endif  // LUA_BUNDLE_STREAMS_H_
