#include "list_scanner.h"

#include <cstring>

bool find_text(size_t* cursor, std::string_view needle, const char* text, size_t len) {
  const size_t n = needle.size();
  if (n == 0 || *cursor >= len || len - *cursor <= n) return false;
  // Candidates p satisfy p + n < len.
  const char* p = text + *cursor;
  const char* const last = text + (len - n - 1);
  while (p <= last) {
    const void* hit = std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1);
    if (hit == nullptr) return false;
    p = static_cast<const char*>(hit);
    if (std::memcmp(p, needle.data(), n) == 0) {
      *cursor = static_cast<size_t>(p - text);
      return true;
    }
    ++p;
  }
  return false;
}

namespace {

// The first closing brace at or after `from`, or npos. The text never
// changes and the cursor only moves forward, so an earlier answer holds as
// long as `from` has not passed it.
size_t brace_from(const char* text, size_t len, ListCursor* cursor, size_t from) {
  if (cursor->brace_known && cursor->brace_from <= from &&
      (cursor->brace == std::string::npos || cursor->brace >= from))
    return cursor->brace;
  size_t at = from;
  cursor->brace = find_text(&at, "}", text, len) ? at : std::string::npos;
  cursor->brace_from = from;
  cursor->brace_known = true;
  return cursor->brace;
}

}  // namespace

NameScan next_name(const char* text, size_t len, ListCursor* cursor, std::string* name,
                   size_t* quote) {
  const size_t start = cursor->pos;
  const size_t brace = brace_from(text, len, cursor, start);
  if (brace == std::string::npos) return NameScan::kEnd;
  size_t open = start;
  if (!find_text(&open, "\"", text, len)) return NameScan::kEnd;
  if (brace < open) return NameScan::kEnd;

  // The closing quote may be the text's last byte.
  *quote = open;
  const size_t first = open + 1;
  const void* close = std::memchr(text + first, '"', len - first);
  if (close == nullptr) return NameScan::kUnterminated;
  const size_t end = static_cast<size_t>(static_cast<const char*>(close) - text);
  name->assign(text + first, end - first);
  cursor->pos = end + 1;
  return NameScan::kName;
}
