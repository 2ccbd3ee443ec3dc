#include "section_lines.h"

#include <cstring>
#include <string_view>

#include "bundle_format.h"

void SectionLines::frame_line(bool blank) {
  if (!blank) bundle_.feed('x');
  bundle_.feed('\n');
}

void SectionLines::section(bool wrapped) {
  current_ = BundleSection{};
  current_.start_line = bundle_.line();
  current_.wrapped = wrapped;
  frame_line(false);     // "-- Start <path>"
  frame_line(!wrapped);  // its blank line, or the line that opens the wrap
  own_ = LuaLines();
  seen_content_ = false;
  current_.first_line = bundle_.line();
  matched_ = 0;
}

void SectionLines::script(const char* data, size_t n) {
  if (n == 0) return;
  // The script's first byte that ends no line ties its line 1 to the
  // bundle's: the frame's last line feed and a script's first bytes can
  // pair differently ("\n" + "\r\n...").
  size_t at = 0;
  if (!seen_content_) {
    while (at < n && is_line_break(data[at])) ++at;
    bundle_.feed(data, at);
    own_.feed(data, at);
    if (at < n) {
      seen_content_ = true;
      current_.first_line = bundle_.line() + 1 - own_.line();
    }
  }
  // From the first byte that ends no line on, the script's own count moves
  // with the bundle's: only the bundle's is kept.
  if (!seen_content_) return find_end_lines(data, n, true);
  bool candidates = true;
  bundle_.feed(data + at, n - at, &candidates);
  find_end_lines(data, n, candidates || at > 0);
}

namespace {

// Whether "\n-- End\n" is in `text`, looked for by its 'E': a letter few
// lines of Lua hold, where a line feed starts every line.
bool holds_end_line(std::string_view text) {
  constexpr std::string_view kWhole = "\n-- End\n";
  for (size_t at = 4; at + 4 <= text.size();) {
    const void* hit = std::memchr(text.data() + at, 'E', text.size() - 3 - at);
    if (hit == nullptr) return false;
    const size_t e = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (text.substr(e - 4, kWhole.size()) == kWhole) return true;
    at = e + 1;
  }
  return false;
}

}  // namespace

// A line of the script's own that reads "-- End", between line feeds.
// matched_ carries a match over the end of a piece: how much of "-- End"
// the current line starts with, kNone for a line known not to be one.
void SectionLines::find_end_lines(const char* data, size_t n, bool inside) {
  size_t at = 0;
  if (matched_ != kNone) {
    // The line the last piece ended in, or this piece starts.
    while (at < n && matched_ < kEndLine.size() && data[at] == kEndLine[matched_]) {
      ++matched_;
      ++at;
    }
    if (at == n) return;
    if (matched_ == kEndLine.size() && data[at] == '\n') {
      ambiguous_ = true;
      return;
    }
    if (data[at] != '\n') matched_ = kNone;
  }
  const std::string_view rest(data + at, n - at);
  if (inside && holds_end_line(rest)) {
    ambiguous_ = true;
    return;
  }
  // How the piece's last line starts, for the next piece or the end.
  const size_t last_lf = rest.rfind('\n');
  if (last_lf == std::string_view::npos) return;  // the same line goes on
  const std::string_view tail = rest.substr(last_lf + 1);
  matched_ = tail.size() <= kEndLine.size() && kEndLine.substr(0, tail.size()) == tail ? tail.size()
                                                                                       : kNone;
}

void SectionLines::script_ended() {
  // The end frame's line feed ends a last line with no line break of its
  // own: "-- End" there would read as a frame line too.
  if (matched_ == kEndLine.size()) ambiguous_ = true;
  // Past its first byte that ends no line, the script's count is the
  // bundle's, from its line 1 on.
  current_.script_lines =
      seen_content_ ? bundle_.line() + 1 - current_.first_line - (bundle_.at_break() ? 1 : 0)
                    : own_.lines();
  if (!seen_content_) {
    // A script of line breaks alone is tied to the bundle by the end
    // frame's first byte that ends no line, as the reader ties it: both
    // counts run on through the frame's line feeds to it.
    LuaLines bundle = bundle_, own = own_;
    for (int feeds = current_.wrapped ? 1 : 2; feeds > 0; --feeds) {
      bundle.feed('\n');
      own.feed('\n');
    }
    current_.first_line = bundle.line() + 1 - own.line();
  }
  frame_line(true);               // the script's last line feed, or the blank line before
  frame_line(!current_.wrapped);  // the blank line, or the wrap's "end"
  current_.end_line = bundle_.line();
  frame_line(false);  // "-- End"
  frame_line(true);   // and its blank line
}
