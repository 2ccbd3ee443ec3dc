// Feeds arbitrary bytes to the list scanner and checks its own rules on
// every input; any broken rule aborts, which libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "list_scanner.h"

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that any read past the end is caught.
  char* text = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(text, data, size);

  ListCursor cursor;
  std::string name;
  size_t quote = 0;
  size_t previous_end = 0;  // just past the previous name's closing quote
  for (;;) {
    const size_t before = cursor.pos;
    NameScan scan = next_name(text, size, &cursor, &name, &quote);
    if (scan != NameScan::kName) {
      // After end of list nothing more is yielded.
      require(next_name(text, size, &cursor, &name, &quote) == scan);
      if (scan == NameScan::kUnterminated) {
        require(quote >= previous_end && quote < size && text[quote] == '"');
        require(std::memchr(text + quote + 1, '"', size - quote - 1) == nullptr);
      }
      break;
    }
    // Names come in text order, never overlap, and hold no double quote.
    require(quote >= previous_end && quote + 1 + name.size() < size);
    require(text[quote] == '"' && text[quote + 1 + name.size()] == '"');
    require(name.find('"') == std::string::npos);
    require(std::memcmp(text + quote + 1, name.data(), name.size()) == 0);
    // The cursor moves forward, stays within the text, and stands just past
    // the closing quote.
    require(cursor.pos > before && cursor.pos <= size);
    require(cursor.pos == quote + name.size() + 2);
    // No closing brace stands between the previous name and this opening
    // quote, and no quote either: this is the next one.
    for (size_t p = previous_end; p < quote; ++p) require(text[p] != '}' && text[p] != '"');
    // Some closing brace other than the last byte lies after the opening quote.
    require(std::memchr(text + quote, '}', size - 1 - quote) != nullptr);
    previous_end = cursor.pos;
  }
  std::free(text);
  return 0;
}
