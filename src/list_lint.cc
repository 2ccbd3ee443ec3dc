#include "list_lint.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "list_scanner.h"

namespace {

// What Lua's lexer makes of a stretch of the list.
struct Span {
  enum class Kind { kComment, kString, kLongString, kToken } kind;
  size_t begin, end;  // [begin, end)
};

bool is_space(char c) { return std::strchr(" \t\r\n\f\v", c) != nullptr && c != '\0'; }
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The level of a long bracket "[==[" at `at` (2 here), or -1 if there is
// none; `open` tells "[" from "]".
int bracket_level(std::string_view text, size_t at, char open) {
  if (at >= text.size() || text[at] != open) return -1;
  size_t i = at + 1;
  while (i < text.size() && text[i] == '=') ++i;
  if (i < text.size() && text[i] == open) return static_cast<int>(i - at - 1);
  return -1;
}

// Where the long bracket of `level` opened before `from` closes: just past
// its "]==]", or the end of the text.
size_t long_end(std::string_view text, size_t from, int level) {
  for (size_t at = text.find(']', from); at != std::string_view::npos; at = text.find(']', at + 1))
    if (bracket_level(text, at, ']') == level) return at + static_cast<size_t>(level) + 2;
  return text.size();
}

// Lua's lexer over the list, a span at a time: a list of many thousand
// names is read in one pass, with no table of its spans.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {
    // As luaL_loadfile: a UTF-8 byte-order mark, and then a first line
    // starting with '#', are skipped.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    if (i_ < text_.size() && text_[i_] == '#') {
      while (i_ < text_.size() && text_[i_] != '\n' && text_[i_] != '\r') ++i_;
    }
  }

  // The next span; false at the end of the text.
  bool next(Span* out) {
    const std::string_view text = text_;
    size_t& i = i_;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    const size_t begin = i;
    Span::Kind kind = Span::Kind::kToken;
    if (text.substr(i, 2) == "--") {
      const int level = bracket_level(text, i + 2, '[');
      if (level >= 0) {
        i = long_end(text, i + 2 + static_cast<size_t>(level) + 2, level);
      } else {
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      }
      kind = Span::Kind::kComment;
    } else if (bracket_level(text, i, '[') >= 0) {
      const int level = bracket_level(text, i, '[');
      i = long_end(text, i + static_cast<size_t>(level) + 2, level);
      kind = Span::Kind::kLongString;
    } else if (c == '"' || c == '\'') {
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n' && text[i] != '\r') {
        if (text[i] == '\\' && i + 1 < text.size()) {
          // An escape, a line break after "\\" too; "\\z" skips the blanks
          // after it, line breaks included.
          const bool z = text[++i] == 'z';
          ++i;
          while (z && i < text.size() && is_space(text[i])) ++i;
          continue;
        }
        ++i;
      }
      if (i < text.size() && text[i] == c) ++i;
      kind = Span::Kind::kString;
    } else if (is_word(c)) {
      while (i < text.size() && is_word(text[i])) ++i;
    } else {
      ++i;
    }
    *out = {kind, begin, i};
    return true;
  }

 private:
  std::string_view text_;
  size_t i_ = 0;
};

// Where the byte scan stops, and the brace that ends the list before a
// further name, if one does.
struct ScanEnd {
  size_t ending_brace = std::string_view::npos;
  size_t end = 0;
};

ScanEnd scan_end(std::string_view text) {
  ScanEnd s;
  ListCursor cursor;
  std::string name;
  size_t quote = 0;
  while (next_name(text.data(), text.size(), &cursor, &name, &quote) == NameScan::kName) {
  }
  s.end = cursor.pos;
  size_t brace = cursor.pos, open = cursor.pos;
  const bool has_brace = find_text(&brace, "}", text.data(), text.size());
  const bool has_quote = find_text(&open, "\"", text.data(), text.size());
  if (has_brace && has_quote && brace < open) s.ending_brace = brace;
  return s;
}

// The opening quotes of the names the byte scan takes, one at a time.
class Quotes {
 public:
  explicit Quotes(std::string_view text) : text_(text) { advance(); }
  bool done() const { return done_; }
  size_t at() const { return at_; }
  void advance() {
    done_ = next_name(text_.data(), text_.size(), &cursor_, &name_, &at_) != NameScan::kName;
  }

 private:
  std::string_view text_;
  ListCursor cursor_;
  std::string name_;
  size_t at_ = 0;
  bool done_ = false;
};

bool is_token(const Span& s, const char* chars, std::string_view text) {
  return s.kind == Span::Kind::kToken && s.end - s.begin == 1 &&
         std::strchr(chars, text[s.begin]) != nullptr;
}

// What a name's quote inside `s` says of it, if anything.
void classify_quote(const Span& s, size_t q, std::string_view text,
                    std::vector<std::pair<size_t, std::string>>* found) {
  if (s.kind == Span::Kind::kComment) {
    found->emplace_back(q, "name taken from inside a comment");
  } else if (s.kind != Span::Kind::kToken && s.begin != q) {
    found->emplace_back(q, "name taken from inside a string");
  } else if (s.kind == Span::Kind::kString &&
             text.substr(s.begin, s.end - s.begin).find('\\') != std::string_view::npos) {
    found->emplace_back(q, std::string(text.substr(s.begin, s.end - s.begin)) +
                               " holds a backslash, which Lua reads as an escape and the list "
                               "takes as it stands");
  }
}

}  // namespace

std::vector<LintWarning> lint_list(std::string_view text) {
  const ScanEnd taken = scan_end(text);
  std::vector<std::pair<size_t, std::string>> found;  // offset, text
  // Strings of other kinds that Lua reads as the list's elements are looked
  // for up to the list's end.
  size_t region = taken.ending_brace;
  if (region == std::string_view::npos) {
    region = taken.end;
    if (!find_text(&region, "}", text.data(), text.size())) region = text.size();
  }

  Lexer lexer(text);
  Quotes quotes(text);
  bool brace_seen = taken.ending_brace == std::string_view::npos;
  // The span before the last one that is not a comment (a comment, which
  // no token test takes, until there is one), and a string that waits for
  // what follows it to be known as an element.
  Span before{Span::Kind::kComment, 0, 0};
  Span waiting{};
  bool is_waiting = false;
  for (Span s; lexer.next(&s);) {
    // Quotes and the brace between spans are no span's.
    while (!quotes.done() && quotes.at() < s.begin) quotes.advance();
    for (; !quotes.done() && quotes.at() < s.end; quotes.advance())
      classify_quote(s, quotes.at(), text, &found);
    if (!brace_seen && taken.ending_brace < s.end) {
      brace_seen = true;
      if (taken.ending_brace >= s.begin && s.kind == Span::Kind::kComment)
        found.emplace_back(taken.ending_brace, "'}' inside a comment ends the list here");
      else if (taken.ending_brace >= s.begin && s.kind != Span::Kind::kToken)
        found.emplace_back(taken.ending_brace, "'}' inside a string ends the list here");
    }
    if (s.kind == Span::Kind::kComment) continue;
    if (is_waiting && is_token(s, ",;}", text)) {
      const bool single = waiting.kind == Span::Kind::kString;
      found.emplace_back(waiting.begin, single ? std::string(text.substr(
                                                     waiting.begin, waiting.end - waiting.begin)) +
                                                     " is in single quotes and is not bundled"
                                               : "a long-bracket string is not bundled");
    }
    is_waiting = false;
    const bool single = s.kind == Span::Kind::kString && text[s.begin] == '\'';
    if ((single || s.kind == Span::Kind::kLongString) && s.begin < region &&
        is_token(before, "{,;", text)) {
      waiting = s;
      is_waiting = true;
    }
    before = s;
  }

  std::sort(found.begin(), found.end());
  std::vector<LintWarning> warnings;
  std::set<std::pair<size_t, std::string>> said;
  size_t line = 1, counted = 0;
  for (const auto& [at, what] : found) {
    line += static_cast<size_t>(std::count(text.begin() + static_cast<long>(counted),
                                           text.begin() + static_cast<long>(at), '\n'));
    counted = at;
    if (said.insert({line, what}).second) warnings.push_back({line, what});
  }
  return warnings;
}

std::string wide_encoding(std::string_view text) {
  if (text.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4) ||
      text.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4))
    return "UTF-32";
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") return "UTF-16";
  // Without a mark: text in the Latin letters leaves every other byte, or
  // three bytes of four, zero.
  const size_t n = std::min<size_t>(text.size(), 512) & ~size_t{3};
  if (n < 8) return std::string();
  size_t zeros[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i)
    if (text[i] == '\0') ++zeros[i % 4];
  const size_t quarter = n / 4;
  auto mostly = [quarter](size_t z) { return z * 10 >= quarter * 9; };
  auto rarely = [quarter](size_t z) { return z * 10 <= quarter; };
  const int zero_lanes = mostly(zeros[0]) + mostly(zeros[1]) + mostly(zeros[2]) + mostly(zeros[3]);
  if (zero_lanes == 3) return "UTF-32";
  const bool le = mostly(zeros[1]) && mostly(zeros[3]) && rarely(zeros[0]) && rarely(zeros[2]);
  const bool be = mostly(zeros[0]) && mostly(zeros[2]) && rarely(zeros[1]) && rarely(zeros[3]);
  return le || be ? "UTF-16" : std::string();
}

std::string script_start_warning(std::string_view first_bytes) {
  if (first_bytes.substr(0, 2) == "#!") return "a '#!' line does not parse inside a bundle";
  if (first_bytes.substr(0, 1) == "#") return "a '#' line does not parse inside a bundle";
  if (first_bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return "a UTF-8 byte-order mark does not parse inside a bundle";
  return std::string();
}
