// Hexadecimal digits, for the escapes of messages, JSON and URLs.
#ifndef LUA_BUNDLE_HEX_H_
#define LUA_BUNDLE_HEX_H_

#include <string>

// Appends the byte as two digits: lower case, or upper case as URLs write
// them.
inline void append_hex(unsigned char byte, std::string* out, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  *out += digits[byte >> 4];
  *out += digits[byte & 15];
}

#endif  // LUA_BUNDLE_HEX_H_
