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

// The line feeds in [a, b) through *n, when every '\r' there is followed
// by a '\n' (CR LF text), or false. Read from a line break's first byte,
// such text has one line break for each line feed: a '\r' is either the
// first byte of a "\r\n" or the second of a "\n\r", whose '\n' counts.
inline bool count_feeds_of_cr_lf(const char* a, const char* b, uint64_t* n) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  uint64_t feeds = 0;
  while (b - a >= 17) {
    Bytes counts = {};
    Bytes alone = {};
    for (int k = 0; k < 255 && b - a >= 17; ++k, a += 16) {
      Bytes here, next;
      std::memcpy(&here, a, 16);
      std::memcpy(&next, a + 1, 16);
      const Bytes lf = here == '\n';
      const Bytes cr = here == '\r';
      const Bytes lf_next = next == '\n';
      counts -= lf;
      alone |= cr & ~lf_next;
    }
    for (int i = 0; i < 16; ++i) {
      if (alone[i] != 0) return false;
      feeds += counts[i];
    }
  }
  for (; a < b; ++a) {
    if (*a == '\r' && (a + 1 == b || a[1] != '\n')) return false;
    feeds += *a == '\n' ? 1 : 0;
  }
  *n = feeds;
  return true;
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
    // CR LF text is counted at once up to the line breaks it ends in, from
    // a state with no break pending; the bytes before that state, and the
    // breaks at the end, which decide what is pending, go one at a time.
    while (p < end && pending_ != 0) feed(*p++);
    const char* rest = end;
    while (rest > p && is_line_break(rest[-1])) --rest;
    uint64_t feeds = 0;
    if (rest > p && count_feeds_of_cr_lf(p, rest, &feeds)) {
      line_ += feeds;
      fed_ = true;
      at_break_ = false;
      pending_ = 0;
      p = rest;
    }
    while (p < end) {
      const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* stop = hit != nullptr ? static_cast<const char*>(hit) : end;
      if (stop > p) {
        if (std::memchr(p, '\r', static_cast<size_t>(stop - p)) == nullptr) {
          feed(stop[-1]);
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
