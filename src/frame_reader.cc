#include "frame_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "bundle_format.h"
#include "lua_lines.h"
#include "page_buffer.h"

namespace {

// Only this much of a line is kept: enough for any path, and bounded
// whatever a script holds.
constexpr size_t kKeep = size_t{64} * 1024;

// The bytes between two line feeds, as the frame is read.
struct Line {
  uint64_t first = 0;  // the Lua line its first byte stands on
  std::string text;    // at most kKeep bytes
  bool whole = true;   // text is the whole line
  // After its last byte: the lines of the current section's script, counted
  // as Lua counts the script alone.
  LuaLines own;
  bool is(std::string_view what) const { return whole && text == what; }
  bool is_start() const { return whole && text.rfind(kStartLine, 0) == 0; }
};

// Reads the bundle's bytes in one pass. Lines are counted twice: through
// the whole bundle, and through each script as if it stood alone, since the
// frame's last line feed and a script's first bytes can pair differently
// ("\n" + "\r\n..."). The two agree from the script's first byte that
// ends no line on; that byte ties a script's lines to the bundle's.
}  // namespace

namespace {

// Reads a bundle fed to it a block at a time, in one pass; *index holds
// the sections once finish is true. A failure is "not a bundle (...)".
class BundleIndexer {
 public:
  explicit BundleIndexer(BundleIndex* index) : index_(index) {
    index->sections.clear();
    index->lines = 0;
    line_.first = 1;
  }

  bool feed(const char* p, size_t n, std::string* err) {
    const char* const end = p + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      take(p, static_cast<size_t>(stop - p));
      partial_ = lf == nullptr;
      if (lf == nullptr) break;
      p = stop + 1;
      line_.own = own_;
      count('\n');
      if (!line(std::move(line_), err)) return false;
      line_ = Line();
      line_.first = bundle_.line();
    }
    return true;
  }

  bool finish(std::string* err) {
    if (partial_) {
      *err = "not a bundle (line " + std::to_string(line_.first) + " has no line feed)";
      return false;
    }
    return end(bundle_.lines(), err);
  }

 private:
  enum class State { kAtStart, kBlank, kScript } state_ = State::kAtStart;

  void count(char c) {
    bundle_.feed(c);
    own_.feed(c);
  }

  // Bytes of a line, up to its line feed.
  void take(const char* p, size_t n) {
    if (n == 0) return;
    // Only a CR can end a Lua line before the line feed does; a run with
    // none moves no counter but to end a pending line break.
    if (std::memchr(p, '\r', n) == nullptr) {
      see_content();
      count(p[n - 1]);
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (!is_line_break(p[i])) see_content();
        count(p[i]);
      }
    }
    const size_t room = kKeep - std::min(kKeep, line_.text.size());
    line_.text.append(p, std::min(room, n));
    if (n > room) line_.whole = false;
  }

  // A byte that ends no line, about to be counted: where it stands in the
  // bundle and in its script alone fixes the script's line 1.
  void see_content() {
    if (seen_content_ || state_ != State::kScript) return;
    seen_content_ = true;
    current_.first_line = bundle_.line() + 1 - own_.line();
  }

  // The script of the current section starts with the next byte.
  void start_script() {
    state_ = State::kScript;
    own_ = LuaLines();
    seen_content_ = false;
    current_.first_line = bundle_.line();
  }

  bool line(Line line, std::string* err) {
    tail_.push_back(line);
    if (tail_.size() > 4) tail_.pop_front();
    switch (state_) {
      case State::kAtStart:
        if (!line.is_start()) return not_a_bundle(line.first, "is not a start line", err);
        begin(line);
        return true;
      case State::kBlank:
        current_.wrapped = line.whole && opens_a_wrap(line.text);
        if (!line.is("") && !current_.wrapped)
          return not_a_bundle(line.first, "should be blank", err);
        start_script();
        return true;
      case State::kScript:
        break;
    }
    window_.push_back(std::move(line));
    if (window_.size() > 6) window_.pop_front();
    // The script's last line, then "" (or the wrap's end), "-- End", "", the
    // next start line and its blank (or wrap) line.
    if (window_.size() == 6 && closes(window_, 1, current_) && window_[4].is_start() &&
        (window_[5].is("") || (window_[5].whole && opens_a_wrap(window_[5].text)))) {
      reopen_ = current_;
      can_reopen_ = true;
      close_section(window_, 1);
      begin(window_[4]);
      // The next section's own line after its start decides its frame, as
      // it does for the first section.
      current_.wrapped = window_[5].whole && opens_a_wrap(window_[5].text);
      start_script();
      window_.clear();
    }
    return true;
  }

  bool end(uint64_t lines, std::string* err) {
    index_->lines = lines;
    if (state_ == State::kAtStart) return true;  // an empty bundle
    const bool framed = tail_.size() == 4 && closes(tail_, 1, current_);
    if (framed && state_ == State::kScript && window_.size() >= 4) {
      close_section(window_, window_.size() - 3);
      return true;
    }
    // The last section read is too short for the end of the file to be its
    // end: the start line that opened it was the last script's own, and
    // that script runs on to the end.
    if (tail_.size() == 4 && can_reopen_ && closes(tail_, 1, reopen_)) {
      index_->sections.pop_back();
      current_ = reopen_;
      close_section(tail_, 1);
      return true;
    }
    if (state_ == State::kBlank) return not_a_bundle(lines, "ends after a start line", err);
    return not_a_bundle(lines, "has no end line for \"" + current_.path + "\"", err);
  }

  // Whether lines[at] on are the end frame of `section`: its blank line (or
  // the wrap's end), "-- End" and a blank line.
  static bool closes(const std::deque<Line>& lines, size_t at, const BundleSection& section) {
    return lines[at].is(section.wrapped ? kWrapClose : "") && lines[at + 1].is(kEndLine) &&
           lines[at + 2].is("");
  }

  bool not_a_bundle(uint64_t number, const std::string& what, std::string* err) {
    *err = "not a bundle (line " + std::to_string(number) + " " + what + ")";
    return false;
  }

  void begin(const Line& start) {
    current_.path = start.text.substr(kStartLine.size());
    current_.start_line = start.first;
    state_ = State::kBlank;
  }

  // lines[frame] is the blank line that opens the end frame; the script
  // ends with the line before it. A section reopened ends on the start line
  // or the blank line that seemed to open the next section, both read
  // before that section's script began: its own counter still ran.
  void close_section(const std::deque<Line>& lines, size_t frame) {
    const Line& before = lines[frame - 1];
    current_.script_lines = before.own.lines();
    current_.end_line = lines[frame + 1].first;
    index_->sections.push_back(current_);
  }

  BundleIndex* index_;
  LuaLines bundle_;  // through the whole bundle
  LuaLines own_;     // through the current section's script
  bool seen_content_ = false;
  Line line_;             // being read
  bool partial_ = false;  // bytes after the last line feed
  BundleSection current_{};
  BundleSection reopen_{};  // the section before the current one, as it began
  bool can_reopen_ = false;
  std::deque<Line> window_;  // the current section's last lines
  std::deque<Line> tail_;    // the file's last lines
};

}  // namespace

bool index_bundle(const ReadBytes& read, BundleIndex* index, std::string* err) {
  PageBuffer buf;
  buf.allocate(size_t{1} << 20);
  BundleIndexer indexer(index);
  for (;;) {
    size_t got = 0;
    if (!read(buf.data(), buf.size(), &got, err)) return false;
    if (got == 0) break;
    if (!indexer.feed(buf.data(), got, err)) return false;
  }
  return indexer.finish(err);
}

bool index_bundle(FileSystem& fs, const std::string& path, BundleIndex* index, std::string* err) {
  OsHandle handle;
  if (!fs.open(path, Access::kRead, &handle, err)) return false;
  FileInfo info;
  bool ok = fs.info(handle, &info, err);
  if (ok && info.kind == FileInfo::Kind::kDirectory) {
    *err = "Is a directory";
    ok = false;
  }
  ok = ok && index_bundle([&fs, handle](char* buf, size_t n, size_t* got,
                                        std::string* e) { return fs.read(handle, buf, n, got, e); },
                          index, err);
  std::string close_err;
  if (!fs.close(handle, &close_err) && ok) {
    *err = close_err;
    ok = false;
  }
  return ok;
}

LinePlace locate_line(const BundleIndex& index, uint64_t line) {
  LinePlace place{LinePlace::Kind::kPastTheEnd};
  auto after = std::upper_bound(
      index.sections.begin(), index.sections.end(), line,
      [](uint64_t l, const BundleSection& section) { return l < section.start_line; });
  if (after == index.sections.begin()) return place;
  const BundleSection& s = *(after - 1);
  if (line > s.end_line + 1) return place;
  place.section = &s;
  if (line == s.start_line) {
    place.kind = LinePlace::Kind::kStart;
  } else if (line == s.end_line) {
    place.kind = LinePlace::Kind::kEnd;
  } else if (line >= s.script_begin() && line < s.script_end()) {
    place.kind = LinePlace::Kind::kScript;
    place.line = line - s.first_line + 1;
  } else if (s.wrapped && (line == s.start_line + 1 || line + 1 == s.end_line)) {
    place.kind = LinePlace::Kind::kWrap;
  } else {
    place.kind = LinePlace::Kind::kBlank;
  }
  return place;
}
