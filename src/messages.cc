/*
 * Escapes the control bytes of a message and writes it to standard error, after flushing standard
 * output.
 */
#include "messages.h"

#include "hex.h"
#include "output.h"

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // byte below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      append_hex(byte, &out);
    } else {
      out += c;
    }
  }
  return out;
}

void print_message(const std::string& message) { print_message(message, nullptr); }

void print_message(const std::string& message, const char* hint) {
  // Nothing more can be said when the streams themselves fail.
  std::string ignored;
  standard_output().flush(&ignored);
  StreamOutput& err = standard_error();
  err.write("lua_bundle: " + printable(message) + "\n", &ignored);
  if (hint != nullptr) err.write(hint, &ignored);
  err.flush(&ignored);
}
