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

std::vector<Span> lex(std::string_view text) {
  std::vector<Span> spans;
  size_t i = 0;
  // As luaL_loadfile: a UTF-8 byte-order mark, and then a first line
  // starting with '#', are skipped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  if (i < text.size() && text[i] == '#') {
    while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
  }
  while (i < text.size()) {
    const char c = text[i];
    const size_t begin = i;
    if (is_space(c)) {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      const int level = bracket_level(text, i + 2, '[');
      if (level >= 0) {
        i = long_end(text, i + 2 + static_cast<size_t>(level) + 2, level);
      } else {
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      }
      spans.push_back({Span::Kind::kComment, begin, i});
    } else if (bracket_level(text, i, '[') >= 0) {
      const int level = bracket_level(text, i, '[');
      i = long_end(text, i + static_cast<size_t>(level) + 2, level);
      spans.push_back({Span::Kind::kLongString, begin, i});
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
      spans.push_back({Span::Kind::kString, begin, i});
    } else if (is_word(c)) {
      while (i < text.size() && is_word(text[i])) ++i;
      spans.push_back({Span::Kind::kToken, begin, i});
    } else {
      ++i;
      spans.push_back({Span::Kind::kToken, begin, i});
    }
  }
  return spans;
}

// The span holding offset `at`, or null when it is between spans.
const Span* span_at(const std::vector<Span>& spans, size_t at) {
  auto after = std::upper_bound(spans.begin(), spans.end(), at,
                                [](size_t a, const Span& s) { return a < s.begin; });
  if (after == spans.begin()) return nullptr;
  const Span& s = *(after - 1);
  return at < s.end ? &s : nullptr;
}

// What the byte scan takes: each name's opening quote, and the brace that
// ends the list before a further name, if one does.
struct Scan {
  std::vector<size_t> quotes;
  size_t ending_brace = std::string_view::npos;
  size_t end = 0;  // where the scan stopped
};

Scan scan(std::string_view text) {
  Scan s;
  ListCursor cursor;
  std::string name;
  size_t quote = 0;
  while (next_name(text.data(), text.size(), &cursor, &name, &quote) == NameScan::kName)
    s.quotes.push_back(quote);
  s.end = cursor.pos;
  size_t brace = cursor.pos, open = cursor.pos;
  const bool has_brace = find_text(&brace, "}", text.data(), text.size());
  const bool has_quote = find_text(&open, "\"", text.data(), text.size());
  if (has_brace && has_quote && brace < open) s.ending_brace = brace;
  return s;
}

bool is_token(const std::vector<Span>& spans, size_t i, const char* chars, std::string_view text) {
  if (i >= spans.size() || spans[i].kind != Span::Kind::kToken) return false;
  const Span& s = spans[i];
  return s.end - s.begin == 1 && std::strchr(chars, text[s.begin]) != nullptr;
}

// A string Lua reads as an element of a table: `{ x,` `, x }` and the like.
bool is_element(const std::vector<Span>& spans, size_t i, std::string_view text) {
  size_t before = i, after = i + 1;
  while (before > 0 && spans[before - 1].kind == Span::Kind::kComment) --before;
  while (after < spans.size() && spans[after].kind == Span::Kind::kComment) ++after;
  return before > 0 && is_token(spans, before - 1, "{,;", text) &&
         is_token(spans, after, ",;}", text);
}

}  // namespace

std::vector<LintWarning> lint_list(std::string_view text) {
  const std::vector<Span> spans = lex(text);
  const Scan taken = scan(text);
  std::vector<std::pair<size_t, std::string>> found;  // offset, text

  if (taken.ending_brace != std::string_view::npos) {
    const Span* s = span_at(spans, taken.ending_brace);
    if (s != nullptr && s->kind == Span::Kind::kComment)
      found.emplace_back(taken.ending_brace, "'}' inside a comment ends the list here");
    else if (s != nullptr && s->kind != Span::Kind::kToken)
      found.emplace_back(taken.ending_brace, "'}' inside a string ends the list here");
  }
  for (size_t q : taken.quotes) {
    const Span* s = span_at(spans, q);
    if (s == nullptr) continue;
    if (s->kind == Span::Kind::kComment) {
      found.emplace_back(q, "name taken from inside a comment");
    } else if (s->kind != Span::Kind::kToken && s->begin != q) {
      found.emplace_back(q, "name taken from inside a string");
    } else if (s->kind == Span::Kind::kString &&
               text.substr(s->begin, s->end - s->begin).find('\\') != std::string_view::npos) {
      found.emplace_back(q, std::string(text.substr(s->begin, s->end - s->begin)) +
                                " holds a backslash, which Lua reads as an escape and the list "
                                "takes as it stands");
    }
  }
  // Strings of other kinds that Lua reads as the list's elements.
  size_t region = taken.ending_brace;
  if (region == std::string_view::npos) {
    region = taken.end;
    if (!find_text(&region, "}", text.data(), text.size())) region = text.size();
  }
  for (size_t i = 0; i < spans.size() && spans[i].begin < region; ++i) {
    const Span& s = spans[i];
    const bool single = s.kind == Span::Kind::kString && text[s.begin] == '\'';
    if ((!single && s.kind != Span::Kind::kLongString) || !is_element(spans, i, text)) continue;
    found.emplace_back(s.begin, single ? std::string(text.substr(s.begin, s.end - s.begin)) +
                                             " is in single quotes and is not bundled"
                                       : "a long-bracket string is not bundled");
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
