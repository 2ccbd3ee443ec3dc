#include "locate.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "bundle_format.h"
#include "file_io.h"
#include "messages.h"
#include "output.h"
#include "page_buffer.h"
#include "paths.h"

namespace {

// Only this much of a line is kept: enough for any path, and bounded
// whatever a script holds.
constexpr size_t kKeep = size_t{64} * 1024;

struct Line {
  uint64_t number;
  std::string text;  // at most kKeep bytes
  bool whole;        // text is the whole line
  bool is(std::string_view what) const { return whole && text == what; }
  bool is_start() const { return whole && text.rfind(kStartLine, 0) == 0; }
};

class Indexer {
 public:
  explicit Indexer(BundleIndex* index) : index_(index) {}

  bool line(Line line, std::string* err) {
    switch (state_) {
      case State::kStartLine:
        if (!line.is_start()) return not_a_bundle(line.number, "is not a start line", err);
        begin(line);
        return true;
      case State::kBlank:
        if (!line.is("")) return not_a_bundle(line.number, "should be blank", err);
        state_ = State::kScript;
        return true;
      case State::kScript:
        break;
    }
    window_.push_back(std::move(line));
    if (window_.size() > 6) window_.pop_front();
    // The script's last line, then "", "-- End", "", the next start line and
    // its blank line.
    if (window_.size() == 6 && window_[1].is("") && window_[2].is(kEndLine) && window_[3].is("") &&
        window_[4].is_start() && window_[5].is("")) {
      close_section(1);
      begin(window_[4]);
      state_ = State::kScript;
      window_.clear();
    }
    return true;
  }

  bool end(uint64_t lines, std::string* err) {
    index_->lines = lines;
    switch (state_) {
      case State::kStartLine:
        return true;  // an empty bundle
      case State::kBlank:
        return not_a_bundle(lines, "ends after a start line", err);
      case State::kScript:
        break;
    }
    const size_t n = window_.size();
    if (n >= 4 && window_[n - 3].is("") && window_[n - 2].is(kEndLine) && window_[n - 1].is("")) {
      close_section(n - 3);
      return true;
    }
    return not_a_bundle(lines, "has no end line for \"" + current_.path + "\"", err);
  }

 private:
  enum class State { kStartLine, kBlank, kScript } state_ = State::kStartLine;

  bool not_a_bundle(uint64_t number, const std::string& what, std::string* err) {
    *err = "not a bundle (line " + std::to_string(number) + " " + what + ")";
    return false;
  }

  void begin(const Line& start) {
    current_.path = start.text.substr(kStartLine.size());
    current_.start_line = start.number;
    state_ = State::kBlank;
  }

  // window_[frame] is the blank line that opens the end frame. The line
  // before it is the script's last line, unless it is empty: then the
  // script ended with a line feed (or was empty) and that line is the
  // frame's too.
  void close_section(size_t frame) {
    const Line& before = window_[frame - 1];
    const uint64_t last_script_line = before.is("") ? before.number - 1 : before.number;
    current_.script_lines = last_script_line + 1 - (current_.start_line + 2);
    current_.end_line = window_[frame + 1].number;
    index_->sections.push_back(current_);
  }

  BundleIndex* index_;
  BundleSection current_;
  std::deque<Line> window_;
};

}  // namespace

bool index_bundle(const std::string& path, BundleIndex* index, std::string* err) {
  index->sections.clear();
  OsHandle handle;
  if (!os_open_read(path, &handle, err)) return false;
  int64_t size = 0;
  bool ok = os_read_size(handle, &size, err);
  PageBuffer buf;
  buf.allocate(size_t{1} << 20);
  Indexer indexer(index);
  uint64_t number = 1;  // of the line being read
  std::string text;
  bool whole = true;
  bool partial = false;  // bytes after the last line feed
  while (ok) {
    size_t got = 0;
    if (!os_read(handle, buf.data(), buf.size(), &got, err)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    const char* p = buf.data();
    const char* const end = p + got;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      const size_t room = kKeep - std::min(kKeep, text.size());
      const size_t take = std::min(room, static_cast<size_t>(stop - p));
      text.append(p, take);
      if (take < static_cast<size_t>(stop - p)) whole = false;
      p = stop;
      partial = lf == nullptr;
      if (lf == nullptr) break;
      ++p;
      Line done{number, std::string(), whole};
      done.text.swap(text);
      if (!indexer.line(std::move(done), err)) {
        ok = false;
        break;
      }
      ++number;
      whole = true;
    }
  }
  std::string close_err;
  if (!os_close(handle, &close_err) && ok) {
    *err = close_err;
    ok = false;
  }
  if (!ok) return false;
  if (partial) {
    *err = "not a bundle (line " + std::to_string(number) + " has no line feed)";
    return false;
  }
  return indexer.end(number - 1, err);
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
    place.kind = LinePlace::Kind::kStartLine;
  } else if (line == s.end_line) {
    place.kind = LinePlace::Kind::kEndLine;
  } else if (line >= s.start_line + 2 && line < s.start_line + 2 + s.script_lines) {
    place.kind = LinePlace::Kind::kScript;
    place.line = line - (s.start_line + 2) + 1;
  } else {
    place.kind = LinePlace::Kind::kBlankLine;
  }
  return place;
}

bool parse_place(const std::string& place, std::string* bundle, uint64_t* line) {
  const size_t colon = place.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string digits = place.substr(colon + 1);
  if (digits.empty() || digits.size() > kMaxLineDigits ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *bundle = place.substr(0, colon);
  *line = std::stoull(digits);
  return true;
}

Outcome locate_command(const std::string& place, const std::string& prefix) {
  std::string bundle;
  uint64_t line = 0;
  if (!parse_place(place, &bundle, &line)) {
    print_message("--locate: '" + place + "' is not BUNDLE:LINE",
                  "Try 'lua_bundle --help' for more information.\n");
    return Outcome::kTrouble;
  }
  BundleIndex index;
  std::string err;
  const std::string shown = spelled_from(prefix, bundle);
  if (!index_bundle(bundle, &index, &err)) {
    print_message(shown + ": " + err);
    return Outcome::kTrouble;
  }
  const LinePlace found = locate_line(index, line);
  const std::string where = shown + place.substr(bundle.size()) + ": ";
  switch (found.kind) {
    case LinePlace::Kind::kScript: {
      StreamOutput& out = standard_output();
      const std::string script = spelled_from(prefix, found.section->path);
      if (out.write(script + ":" + std::to_string(found.line) + "\n", &err) && out.flush(&err))
        return Outcome::kDone;
      print_message("standard output: " + err);
      return Outcome::kFailed;
    }
    case LinePlace::Kind::kStartLine:
      print_message(where + "the start line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kBlankLine:
      print_message(where + "a blank frame line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kEndLine:
      print_message(where + "the end line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kPastTheEnd:
      print_message(where + "no such line (the bundle has " + std::to_string(index.lines) +
                    " lines)");
      break;
  }
  return Outcome::kFailed;
}
