// Lines as Lua's lexer counts them: "\n", "\r", and a "\r\n" or "\n\r" pair,
// each end one line. Shared by the frame reader, which counts a bundle
// back, and by the source maps, which count it as it is written: the two
// must agree on every line.
#ifndef LUA_BUNDLE_LUA_LINES_H_
#define LUA_BUNDLE_LUA_LINES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// What one look at a run of bytes finds, sixteen bytes at a time: its line
// feeds, whether it holds a carriage return, and whether a line feed in it
// may start a line "-- End" within it: one with an 'E' four bytes on, which
// few lines of Lua have. The compiler's vector types, so that every target
// gets its own vector instructions.
struct LineScan {
  uint64_t feeds = 0;
  bool returns = false;
  bool feed_then_dash = false;
};

inline LineScan scan_lines(const char* p, size_t n) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  LineScan scan;
  size_t at = 0;
  while (at + 20 <= n) {
    // Lane counts of at most 255 before they are summed.
    Bytes counts = {};
    Bytes dashes = {};
    Bytes returns = {};
    // The bytes four on are read too.
    for (int k = 0; k < 255 && at + 20 <= n; ++k, at += 16) {
      Bytes here, fourth;
      std::memcpy(&here, p + at, 16);
      std::memcpy(&fourth, p + at + 4, 16);
      const Bytes lf = here == '\n';
      counts -= lf;
      returns |= here == '\r';
      dashes |= lf & (fourth == 'E');
    }
    for (int i = 0; i < 16; ++i) {
      scan.feeds += counts[i];
      scan.returns = scan.returns || returns[i] != 0;
      scan.feed_then_dash = scan.feed_then_dash || dashes[i] != 0;
    }
  }
  for (; at < n; ++at) {
    scan.returns = scan.returns || p[at] == '\r';
    if (p[at] != '\n') continue;
    ++scan.feeds;
    scan.feed_then_dash = scan.feed_then_dash || (at + 4 < n && p[at + 4] == 'E');
  }
  return scan;
}

class LuaLines {
 public:
  void feed(char c) {
    fed_ = true;
    at_break_ = is_line_break(c);
    // A byte that ends no line, and the second byte of a pair, leave no
    // line break pending.
    const bool second_of_pair = at_break_ && pending_ != 0 && pending_ != c;
    if (!at_break_ || second_of_pair) {
      pending_ = 0;
      return;
    }
    ++line_;
    pending_ = c;
  }

  // The same for n bytes. A run that ends no line moves the count as its
  // last byte alone does, so only line breaks are looked at one by one;
  // most scripts hold no carriage return, and then every line feed ends a
  // line but one that completes a pair begun before. `feed_then_dash` as
  // for scan_lines, where there is no carriage return; true where
  // there is one.
  void feed(const char* p, size_t n, bool* feed_then_dash = nullptr) {
    if (n == 0) return;
    const LineScan scan = scan_lines(p, n);
    if (!scan.returns) {
      const bool pairs = p[0] == '\n' && pending_ == '\r';
      line_ += scan.feeds - (pairs ? 1 : 0);
      fed_ = true;
      at_break_ = p[n - 1] == '\n';
      pending_ = at_break_ && !(pairs && n == 1) ? '\n' : 0;
      if (feed_then_dash != nullptr) *feed_then_dash = scan.feed_then_dash;
      return;
    }
    if (feed_then_dash != nullptr) *feed_then_dash = true;
    const char* const end = p + n;
    while (p < end) {
      const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* stop = hit != nullptr ? static_cast<const char*>(hit) : end;
      if (stop > p) {
        // Bytes that end no line count only as the last of them does: a
        // line of its own ending in "\r", as before a "\r\n", is its
        // last two bytes.
        const void* cr = std::memchr(p, '\r', static_cast<size_t>(stop - p));
        if (cr == nullptr) {
          feed(stop[-1]);
        } else if (cr == stop - 1) {
          if (stop - 1 > p) feed(stop[-2]);
          feed('\r');
        } else {
          for (const char* q = p; q < stop; ++q) feed(*q);
        }
      }
      if (stop == end) break;
      feed('\n');
      p = stop + 1;
    }
  }

  // Whether the last byte fed was a line break.
  bool at_break() const { return at_break_; }

  uint64_t line() const { return line_; }
  // Lines in all that was fed: the last one counts only if it holds a byte.
  uint64_t lines() const { return !fed_ ? 0 : at_break_ ? line_ - 1 : line_; }

 private:
  uint64_t line_ = 1;
  char pending_ = 0;
  bool at_break_ = false;
  bool fed_ = false;
};

#endif  // LUA_BUNDLE_LUA_LINES_H_
