#include "chunk_lint.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What a byte starts, between tokens.
enum Class : uint8_t {
  kPunct,  // a token of one byte
  kSpace,
  kNameStart,
  kQuote,
  kMinus,
  kOpenBracket,
  kColon,
};

// For skim(): bytes of names, bytes that start what a quiet reader must
// see (strings, comments, long brackets, "::"), and the first letters of
// the keywords it looks at.
enum Skim : uint8_t { kSkimName = 1, kSkimStop = 2, kSkimKeyword = 4 };

struct Tables {
  std::array<uint8_t, 256> start{};
  std::array<bool, 256> name{};           // goes on with a name
  std::array<bool, 256> keyword_start{};  // starts a keyword the reader looks at
  std::array<uint8_t, 256> skim{};
};

// Letters as Lua 5.4 reads them, and bytes from 0x80 as LuaJIT does: a
// script Lua 5.4 loads has none of those outside strings and comments.
constexpr Tables make_tables() {
  Tables t{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    const bool digit = c >= '0' && c <= '9';
    const auto i = static_cast<size_t>(c);
    t.name[i] = letter || digit;
    t.keyword_start[i] =
        std::string_view("defilru").find(static_cast<char>(c)) != std::string_view::npos;
    Class k = kPunct;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      k = kSpace;
    else if (letter || digit)
      k = kNameStart;  // a numeral's parts between its dots and signs are never keywords
    else if (c == '"' || c == '\'')
      k = kQuote;
    else if (c == '-')
      k = kMinus;
    else if (c == '[')
      k = kOpenBracket;
    else if (c == ':')
      k = kColon;
    t.start[i] = k;
    t.skim[i] = static_cast<uint8_t>(
        (t.name[i] ? kSkimName : 0) | (t.name[i] && t.keyword_start[i] ? kSkimKeyword : 0) |
        (k == kQuote || k == kMinus || k == kOpenBracket || k == kColon ? kSkimStop : 0));
  }
  return t;
}

constexpr Tables kTables = make_tables();

constexpr size_t byte(char c) { return static_cast<unsigned char>(c); }

constexpr uint64_t kHashStart = 0xcbf29ce484222325u;  // FNV-1a

uint64_t hash(uint64_t h, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= byte(s[i]);
    h *= 0x100000001b3u;
  }
  return h;
}

bool is(const char* s, const char (&word)[3]) { return s[0] == word[0] && s[1] == word[1]; }

// The keywords skim() looks for, found by their first two bytes and
// compared eight bytes at a time. `while` is not among them: its `do` opens
// the block as well.
constexpr std::array<std::string_view, 11> kKeywords = {
    "do", "else", "elseif", "end", "for", "function", "if", "local", "repeat", "return", "until"};
constexpr size_t kLongestKeyword = 8;

constexpr size_t pair_index(char a, char b) { return (byte(a) & 31u) << 5 | (byte(b) & 31u); }

constexpr uint64_t word_of(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t shift = std::endian::native == std::endian::little ? 8 * i : 56 - 8 * i;
    v |= static_cast<uint64_t>(byte(bytes[i])) << shift;
  }
  return v;
}

struct KeywordTable {
  std::array<uint8_t, 1024> bucket{};  // 1 + the index of up to two keywords, 4 bits each
  std::array<uint64_t, kKeywords.size()> bytes{}, mask{};
};

constexpr KeywordTable make_keyword_table() {
  KeywordTable t{};
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    const std::string_view k = kKeywords[i];
    uint8_t& b = t.bucket[pair_index(k[0], k[1])];
    b = static_cast<uint8_t>(b == 0 ? i + 1 : (b | (i + 1) << 4));
    t.bytes[i] = word_of(k);
    t.mask[i] = word_of(std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff", k.size()));
  }
  return t;
}

constexpr KeywordTable kKeywordTable = make_keyword_table();

// Which of kKeywords is at `p`, with at least nine bytes there, or
// kKeywords.size() if none is.
size_t keyword_at(const char* p) {
  unsigned b = kKeywordTable.bucket[pair_index(p[0], p[1])];
  if (b == 0) return kKeywords.size();
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  for (; b != 0; b >>= 4) {
    const size_t i = (b & 15u) - 1;
    if ((w & kKeywordTable.mask[i]) == kKeywordTable.bytes[i] &&
        !kTables.name[byte(p[kKeywords[i].size()])])
      return i;
  }
  return kKeywords.size();
}

#if defined(__SSE2__)
__m128i is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

__m128i within(__m128i v, char low, char high) {
  const __m128i above = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(above, _mm_set1_epi8(static_cast<char>(high - low))), above);
}

unsigned mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// Where skim() has to look in the sixteen bytes at `p` (seventeen are
// read), one bit a byte: what starts a string, a comment, a long bracket
// or "::", and names starting as keywords do; and which bytes are names'.
// `before` tells whether the byte before `p` is a name's.
struct Sixteen {
  unsigned look, name;
};

Sixteen sixteen(const char* p, unsigned before) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(is(v, '"'), is(v, '\'')),
      _mm_or_si128(
          _mm_and_si128(is(v, '-'), is(next, '-')),
          _mm_or_si128(_mm_and_si128(is(v, ':'), is(next, ':')),
                       _mm_and_si128(is(v, '['), _mm_or_si128(is(next, '['), is(next, '='))))));
  const __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  const unsigned name =
      mask(_mm_or_si128(_mm_or_si128(letter, within(v, '0', '9')), is(v, '_'))) | mask(v);
  // The first two bytes of a keyword: do, el, en, fo, fu, if, lo, re, un.
  const __m128i o = is(next, 'o');
  const __m128i first = _mm_or_si128(
      _mm_or_si128(
          _mm_or_si128(_mm_and_si128(is(v, 'd'), o),
                       _mm_and_si128(is(v, 'e'), _mm_or_si128(is(next, 'l'), is(next, 'n')))),
          _mm_or_si128(_mm_and_si128(is(v, 'f'), _mm_or_si128(o, is(next, 'u'))),
                       _mm_and_si128(is(v, 'i'), is(next, 'f')))),
      _mm_or_si128(
          _mm_or_si128(_mm_and_si128(is(v, 'l'), o), _mm_and_si128(is(v, 'r'), is(next, 'e'))),
          _mm_and_si128(is(v, 'u'), is(next, 'n'))));
  const unsigned starts = name & ~((name << 1) | before);
  return {(starts & mask(first)) | mask(stop), name};
}
#endif

// The first `a` or `b` in [p, e), or e.
const char* find_either(const char* p, const char* e, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; e - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned found = mask(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (found != 0) return p + std::countr_zero(found);
  }
#endif
  while (p < e && *p != a && *p != b) ++p;
  return p;
}

}  // namespace

ChunkLint::Tok ChunkLint::keyword(const char* s, size_t n) {
  switch (n) {
    case 2:
      if (is(s, "do")) return Tok::kDo;
      if (is(s, "if")) return Tok::kIf;
      if (is(s, "in")) return Tok::kIn;
      break;
    case 3:
      if (std::memcmp(s, "end", 3) == 0) return Tok::kEnd;
      if (std::memcmp(s, "for", 3) == 0) return Tok::kFor;
      break;
    case 4:
      if (std::memcmp(s, "else", 4) == 0) return Tok::kElse;
      break;
    case 5:
      if (std::memcmp(s, "local", 5) == 0) return Tok::kLocal;
      if (std::memcmp(s, "until", 5) == 0) return Tok::kUntil;
      break;
    case 6:
      if (std::memcmp(s, "elseif", 6) == 0) return Tok::kElseif;
      if (std::memcmp(s, "repeat", 6) == 0) return Tok::kRepeat;
      if (std::memcmp(s, "return", 6) == 0) return Tok::kReturn;
      break;
    case 8:
      if (std::memcmp(s, "function", 8) == 0) return Tok::kFunction;
      break;
    default:
      break;
  }
  return Tok::kName;
}

ChunkLint::Tok ChunkLint::punct(char c) {
  switch (c) {
    case '=':
      return Tok::kAssign;
    case ',':
      return Tok::kComma;
    case '<':
      return Tok::kLess;
    case '>':
      return Tok::kGreater;
    default:
      return Tok::kOther;
  }
}

void ChunkLint::start(std::string_view path) {
  path_.assign(path);
  lex_ = Lex::kCode;
  in_name_ = false;
  lines_ = LuaLines();
  counted_ = nullptr;
  expect_ = Expect::kAny;
  seen_token_ = false;
  path_has_labels_ = false;
  script_return_.reset();
}

void ChunkLint::feed(const char* data, size_t n) {
  if (n == 0) return;
  const char* p = data;
  const char* const e = data + n;
  counted_ = data;
  while (p < e) {
    switch (lex_) {
      case Lex::kCode:
        p = code(p, e);
        break;
      case Lex::kName:
        p = name_rest(p, e);
        break;
      case Lex::kMinus:
        lex_ = Lex::kCode;
        if (*p == '-') {
          ++p;
          lex_ = Lex::kDashes;
        } else {
          token(Tok::kOther, p);
        }
        break;
      case Lex::kDashes:
        lex_ = Lex::kShortComment;
        if (*p == '[') {
          ++p;
          eq_ = 0;
          comment_ = true;
          lex_ = Lex::kBracket;
        }
        break;
      case Lex::kShortComment:
        p = short_comment(p, e);
        break;
      case Lex::kBracket:
        p = bracket(p, e);
        break;
      case Lex::kLong:
        p = long_body(p, e);
        break;
      case Lex::kLongClose:
        p = long_close(p, e);
        break;
      case Lex::kString:
        p = string_body(p, e);
        break;
      case Lex::kEscape:
        ++p;
        lex_ = Lex::kString;
        break;
      case Lex::kColon:
        lex_ = Lex::kCode;
        if (*p == ':') {
          ++p;
          token(Tok::kLabelMark, p);
        } else {
          token(Tok::kOther, p);
        }
        break;
    }
  }
  line_at(e);
}

// Tokens until one that may not end in this piece. A token is given to
// token() with a place inside it or just after it on its line: only names,
// numerals and the like end there, and strings and comments are given at
// their start.
const char* ChunkLint::code(const char* p, const char* e) {
  while (p < e) {
    if (quiet()) {
      p = skim(p, e);
      if (p == e) break;
    }
    switch (kTables.start[byte(*p)]) {
      case kSpace:
        ++p;
        while (p < e && kTables.start[byte(*p)] == kSpace) ++p;
        break;
      case kNameStart: {
        const char* s = p++;
        while (p < e && kTables.name[byte(*p)]) ++p;
        const auto n = static_cast<size_t>(p - s);
        if (p == e) {
          name_.assign(s, std::min(n, kMaxLabelBytes));
          name_size_ = n;
          name_hash_ = hash(kHashStart, s, n);
          lex_ = Lex::kName;
          return p;
        }
        name(s, n, n > kMaxLabelBytes ? hash(kHashStart, s, n) : 0, p);
        break;
      }
      case kQuote:
        token(Tok::kOther, p);
        quote_ = *p++;
        lex_ = Lex::kString;
        return p;
      case kMinus:
        if (p + 1 == e) {
          lex_ = Lex::kMinus;
          return e;
        }
        if (p[1] == '-') {
          lex_ = Lex::kDashes;
          return p + 2;
        }
        token(Tok::kOther, p);
        ++p;
        break;
      case kOpenBracket:
        // '[' and a long string are the same to the reader.
        token(Tok::kOther, p);
        eq_ = 0;
        comment_ = false;
        lex_ = Lex::kBracket;
        return p + 1;
      case kColon:
        if (p + 1 == e) {
          lex_ = Lex::kColon;
          return e;
        }
        if (p[1] == ':') {
          token(Tok::kLabelMark, p);
          p += 2;
        } else {
          token(Tok::kOther, p);
          ++p;
        }
        break;
      default:
        // Punctuation: '=', ',', '<' and '>' matter only in declarations.
        if (!quiet()) token(punct(*p), p);
        ++p;
        break;
    }
  }
  return p;
}

// While the reader is quiet, only keywords and what starts a string, a
// comment, a long bracket or "::" matter: other names, numerals (a
// numeral's parts between its dots and signs are never keywords), spaces
// and punctuation go by, sixteen bytes at a time where the machine can.
// Strings and short comments that end in the piece go by too. It stops
// where code() has to go on: a long bracket, "::", what runs on past the
// piece, or where the reader is quiet no more. A name that runs on past
// the piece is remembered, so that its rest is not taken for a name.
const char* ChunkLint::skim(const char* p, const char* e) {
  unsigned in_name = in_name_ ? 1 : 0;
  in_name_ = false;
  Step step;
#if defined(__SSE2__)
  while (e - p >= 32) {
    const Sixteen s = sixteen(p, in_name);
    const char* next = p + 16;
    in_name = (s.name >> 15) & 1;
    for (unsigned look = s.look; look != 0;) {
      step = look_at(p + std::countr_zero(look), e);
      if (step.leave) return step.at;
      if (step.at >= p + 16) {
        next = step.at;
        in_name = step.in_name;
        break;
      }
      look &= ~0u << (step.at - p);
    }
    p = next;
  }
#endif
  while (p < e) {
    const unsigned f = kTables.skim[byte(*p)];
    if (((f & kSkimStop) | ((f >> 2) & (in_name ^ 1))) == 0) {
      in_name = f & kSkimName;
      ++p;
      continue;
    }
    if (e - p <= static_cast<ptrdiff_t>(kLongestKeyword)) return p;
    step = look_at(p, e);
    if (step.leave) return step.at;
    p = step.at;
    in_name = step.in_name;
  }
  in_name_ = in_name != 0;
  return p;
}

// A place skim() looks at, with nine bytes or more left in the piece: a
// name, or a byte of kSkimStop.
ChunkLint::Step ChunkLint::look_at(const char* p, const char* e) {
  const char c = *p;
  if (kTables.name[byte(c)]) {
    const size_t i = keyword_at(p);
    if (i == kKeywords.size()) return {p + 1, false, 1};
    static_assert(static_cast<size_t>(Tok::kUntil) - static_cast<size_t>(Tok::kDo) + 1 ==
                  kKeywords.size());
    token(static_cast<Tok>(static_cast<size_t>(Tok::kDo) + i), p);
    return {p + kKeywords[i].size(), !quiet(), 0};
  }
  if (c == '"' || c == '\'') {
    const char* past = string_end(p + 1, e, c);
    return past == nullptr ? Step{p, true, 0} : Step{past, false, 0};
  }
  if (c == '-' && p[1] == '-') {
    if (p[2] == '[') return {p, true, 0};
    const char* stop = line_end(p + 2, e);
    return stop == e ? Step{p, true, 0} : Step{stop, false, 0};
  }
  if ((c == '[' && (p[1] == '[' || p[1] == '=')) || (c == ':' && p[1] == ':')) return {p, true, 0};
  return {p + 1, false, 0};
}

const char* ChunkLint::name_rest(const char* p, const char* e) {
  const char* s = p;
  while (p < e && kTables.name[byte(*p)]) ++p;
  const auto n = static_cast<size_t>(p - s);
  if (name_.size() < kMaxLabelBytes) name_.append(s, std::min(n, kMaxLabelBytes - name_.size()));
  name_size_ += n;
  name_hash_ = hash(name_hash_, s, n);
  if (p < e) {
    lex_ = Lex::kCode;
    name(name_.data(), name_size_, name_hash_, p);
  }
  return p;
}

const char* ChunkLint::short_comment(const char* p, const char* e) {
  const char* stop = line_end(p, e);
  if (stop < e) lex_ = Lex::kCode;
  return stop;
}

// The first line break from `p` before `e`, or `e`.
const char* ChunkLint::line_end(const char* p, const char* e) {
  return find_either(p, e, '\n', '\r');
}

// After '[' or "--[": '='s and a second '[' open a long bracket; anything
// else leaves a '[' token, or a short comment.
const char* ChunkLint::bracket(const char* p, const char* e) {
  while (p < e && *p == '=') {
    ++eq_;
    ++p;
  }
  if (p == e) return p;
  if (*p == '[') {
    level_ = eq_;
    lex_ = Lex::kLong;
    return p + 1;
  }
  lex_ = comment_ ? Lex::kShortComment : Lex::kCode;
  return p;
}

const char* ChunkLint::long_body(const char* p, const char* e) {
  const auto* close = static_cast<const char*>(std::memchr(p, ']', static_cast<size_t>(e - p)));
  if (close == nullptr) return e;
  eq_ = 0;
  lex_ = Lex::kLongClose;
  return close + 1;
}

// After ']' and eq_ '='s: a ']' closes when the levels match, and starts
// another try when they do not.
const char* ChunkLint::long_close(const char* p, const char* e) {
  while (p < e) {
    if (*p == '=') {
      ++eq_;
    } else if (*p == ']') {
      if (eq_ == level_) {
        lex_ = Lex::kCode;
        return p + 1;
      }
      eq_ = 0;
    } else {
      lex_ = Lex::kLong;
      return p;
    }
    ++p;
  }
  return p;
}

// Just past the quote that ends a short string from `p`, or null if the
// piece ends first.
const char* ChunkLint::string_end(const char* p, const char* e, char quote) {
  for (;;) {
    p = find_either(p, e, quote, '\\');
    if (p >= e - 1) return p < e && *p == quote ? p + 1 : nullptr;
    if (*p == quote) return p + 1;
    p += 2;
  }
}

// A backslash keeps the byte after it in the string, whatever it is:
// quotes, line breaks and the 'z' of "\z" alike.
const char* ChunkLint::string_body(const char* p, const char* e) {
  p = find_either(p, e, quote_, '\\');
  if (p == e) return p;
  lex_ = *p == quote_ ? Lex::kCode : Lex::kEscape;
  return p + 1;
}

void ChunkLint::name(const char* head, size_t size, uint64_t name_hash, const char* at) {
  const bool may_be_keyword = size >= 2 && size <= 8 && kTables.keyword_start[byte(*head)];
  if (!may_be_keyword && quiet()) return;
  const Tok t = may_be_keyword ? keyword(head, size) : Tok::kName;
  if (t == Tok::kName && expect_ == Expect::kLabel) {
    label_head_ = head;
    label_size_ = size;
    label_hash_ = name_hash;
  }
  token(t, at);
}

void ChunkLint::token(Tok t, const char* at) {
  if (!seen_token_) {
    seen_token_ = true;
    if (pending_return_) {
      pending_return_->other_path = path_;
      pending_return_->other_line = line_at(at);
      add(pending_section_, std::move(*pending_return_));
      pending_return_.reset();
    }
  }
  if (too_deep_) return;
  if (expect_ != Expect::kAny && declaration(t, at)) return;
  switch (t) {
    case Tok::kFunction:
      push(Block::kFunction);
      break;
    case Tok::kDo:
      // The `do` of `for` opens no block of its own.
      if (!open_.empty() && open_.back().kind == Block::kForHead)
        open_.back().kind = Block::kBlock;
      else
        push(Block::kBlock);
      break;
    case Tok::kFor:
      push(Block::kForHead);
      if (functions_ == 0 && mode_ == Mode::kNone) expect_ = Expect::kForName;
      break;
    case Tok::kRepeat:
      push(Block::kRepeat);
      break;
    case Tok::kIf:
      push(Block::kIf);
      break;
    case Tok::kUntil:
      if (!open_.empty() && open_.back().kind == Block::kRepeat) pop();
      break;
    case Tok::kElse:
    case Tok::kElseif:
      // Each part of an `if` is a block of its own.
      if (!open_.empty() && open_.back().kind == Block::kIf) {
        locals_ -= open_.back().locals;
        open_.back().locals = 0;
      }
      break;
    case Tok::kEnd:
      if (!open_.empty()) pop();
      break;
    case Tok::kLocal:
      // `local function` in a function is read as `function`.
      if (functions_ == 0 && mode_ == Mode::kNone) expect_ = Expect::kLocal;
      break;
    case Tok::kReturn:
      if (open_.empty() && !script_return_) {
        ChunkWarning w;
        w.kind = mode_ == Mode::kNone ? ChunkWarning::Kind::kReturnStopsLoad
                                      : ChunkWarning::Kind::kReturnEndsRun;
        w.path = path_;
        w.line = line_at(at);
        script_return_ = std::move(w);
      }
      break;
    case Tok::kLabelMark:
      if (functions_ == 0 && mode_ == Mode::kNone) {
        label_line_ = line_at(at);
        expect_ = Expect::kLabel;
      }
      break;
    default:
      break;
  }
}

// The token after `local`, `for` or "::": true when it is taken as part of
// the declaration, false when it is read as any other token.
bool ChunkLint::declaration(Tok t, const char* at) {
  const Expect was = expect_;
  expect_ = Expect::kAny;
  switch (was) {
    case Expect::kLocal:
      if (t == Tok::kFunction) {
        expect_ = Expect::kLocalFunction;
        return true;
      }
      [[fallthrough]];
    case Expect::kLocalName:
      if (t != Tok::kName) return false;
      declare(1, at);
      expect_ = Expect::kLocalAfter;
      return true;
    case Expect::kLocalAfter:
      if (t == Tok::kLess) expect_ = Expect::kAttrib;
      if (t == Tok::kComma) expect_ = Expect::kLocalName;
      return expect_ != Expect::kAny;
    case Expect::kAttrib:
      if (t != Tok::kName) return false;
      expect_ = Expect::kAttribEnd;
      return true;
    case Expect::kAttribEnd:
      if (t != Tok::kGreater) return false;
      expect_ = Expect::kLocalAfter;
      return true;
    case Expect::kLocalFunction:
      // The name is the enclosing block's; the body is the function's.
      if (t == Tok::kName) declare(1, at);
      push(Block::kFunction);
      return t == Tok::kName;
    case Expect::kForName:
      if (t != Tok::kName) return false;
      for_line_ = functions_ == 0 && mode_ == Mode::kNone ? line_at(at) : 0;
      expect_ = Expect::kForAfter;
      return true;
    case Expect::kForAfter:
      // Lua 5.4 adds three hidden locals to a numeric for, four to a
      // generic one (LuaJIT three and three), all with the first name.
      if (t == Tok::kAssign) {
        declare_at(3 + 1, for_line_);
        return true;
      }
      if (t != Tok::kComma && t != Tok::kIn) return false;
      declare_at((count_ == Count::kLua54 ? 4 : 3) + 1, for_line_);
      if (t == Tok::kComma) expect_ = Expect::kForNextName;
      return true;
    case Expect::kForNextName:
      if (t != Tok::kName) return false;
      declare(1, at);
      expect_ = Expect::kForNextAfter;
      return true;
    case Expect::kForNextAfter:
      if (t != Tok::kComma) return false;
      expect_ = Expect::kForNextName;
      return true;
    case Expect::kLabel:
      if (t != Tok::kName) return false;
      label();
      expect_ = Expect::kLabelEnd;
      return true;
    case Expect::kLabelEnd:
      // The closing "::" starts no label of its own.
      return t == Tok::kLabelMark;
    case Expect::kAny:
      break;
  }
  return false;
}

void ChunkLint::declare(size_t count, const char* at) {
  if (functions_ != 0 || mode_ != Mode::kNone) return;
  declare_at(count, !locals_said_ && locals_ + count > kMaxLocals ? line_at(at) : 0);
}

// Locals of the main function only: a function's own are Lua's business
// alone, as the script loads alone.
void ChunkLint::declare_at(size_t count, size_t line) {
  if (functions_ != 0 || mode_ != Mode::kNone) return;
  if (!open_.empty()) open_.back().locals += count;
  if (!locals_said_ && locals_ + count > kMaxLocals) {
    locals_said_ = true;
    ChunkWarning w;
    w.kind = ChunkWarning::Kind::kLocals;
    w.path = path_;
    w.line = line;
    add(section_, std::move(w));
  }
  locals_ += count;
}

// A label outside functions: one at a script's top is in reach to the end
// of the bundle; Lua 5.4 refuses a second in reach of one, at the top of a
// later script or in a block of it, and LuaJIT one in the same block.
void ChunkLint::label() {
  std::string key(label_head_, std::min(label_size_, kMaxLabelBytes));
  if (label_size_ > kMaxLabelBytes)
    key += '\xff' + std::to_string(label_size_) + ':' + std::to_string(label_hash_);
  const auto found = labels_.find(key);
  if (found != labels_.end()) {
    if (found->second.section == section_) return;  // the script's own business
    if (!open_.empty() && count_ == Count::kLuaJit) return;
    ChunkWarning w;
    w.kind = ChunkWarning::Kind::kLabel;
    w.path = path_;
    w.line = label_line_;
    w.label.assign(label_head_, std::min(label_size_, kMaxLabelBytes));
    if (label_size_ > kMaxLabelBytes) w.label += "...";
    w.nested = !open_.empty();
    w.other_path = label_paths_[found->second.path];
    w.other_line = found->second.line;
    add(section_, std::move(w));
    return;
  }
  if (!open_.empty()) return;
  if (!path_has_labels_) {
    label_paths_.push_back(path_);
    path_has_labels_ = true;
  }
  labels_.emplace(std::move(key), LabelPlace{section_, label_paths_.size() - 1, label_line_});
}

void ChunkLint::push(Block kind) {
  if (open_.size() == kMaxDepth) {
    too_deep_ = true;
    return;
  }
  open_.push_back({kind, 0});
  if (kind == Block::kFunction) ++functions_;
}

void ChunkLint::pop() {
  locals_ -= open_.back().locals;
  if (open_.back().kind == Block::kFunction) --functions_;
  open_.pop_back();
}

void ChunkLint::add(size_t section, ChunkWarning w) {
  if (warnings_.size() == kMaxWarnings) {
    ++left_off_;
    return;
  }
  warnings_.emplace_back(section, std::move(w));
}

void ChunkLint::end() {
  // A token the script ends in; the frame's line break would end it.
  if (lex_ == Lex::kName) name(name_.data(), name_size_, name_hash_, nullptr);
  if (lex_ == Lex::kMinus || lex_ == Lex::kColon) token(Tok::kOther, nullptr);
  lex_ = Lex::kCode;
  while (!open_.empty()) pop();
  too_deep_ = false;
  expect_ = Expect::kAny;
  if (script_return_) {
    pending_return_ = std::move(script_return_);
    pending_section_ = section_;
    script_return_.reset();
  }
  ++section_;
}

std::vector<ChunkWarning> ChunkLint::finish() {
  pending_return_.reset();  // the last script with code returns
  std::stable_sort(warnings_.begin(), warnings_.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.line < b.second.line;
  });
  std::vector<ChunkWarning> out;
  out.reserve(warnings_.size());
  for (auto& w : warnings_) out.push_back(std::move(w.second));
  warnings_.clear();
  return out;
}

// The line at `at` in the current piece, or at the end of what was fed
// for null: line breaks are counted up to there, as Lua counts them.
size_t ChunkLint::line_at(const char* at) {
  if (at != nullptr && at > counted_) {
    lines_.feed(counted_, static_cast<size_t>(at - counted_));
    counted_ = at;
  }
  return static_cast<size_t>(lines_.line());
}

std::string chunk_warning_text(const ChunkWarning& w,
                               const std::function<std::string(const std::string&)>& spell) {
  const std::string other = w.other_path.empty()
                                ? std::string()
                                : spell(w.other_path) + ":" + std::to_string(w.other_line);
  std::string text = spell(w.path) + ":" + std::to_string(w.line) + ": ";
  switch (w.kind) {
    case ChunkWarning::Kind::kReturnStopsLoad:
      text += "a top-level return here keeps the bundle from loading, as code follows at " + other +
              ": only the last script may return (--wrap=preload makes each script a module)";
      break;
    case ChunkWarning::Kind::kReturnEndsRun:
      text += "a top-level return here ends the whole bundle when it runs, and the code from " +
              other + " on never runs (--wrap=preload makes each script a module)";
      break;
    case ChunkWarning::Kind::kLocals:
      text +=
          "the bundle's 201st top-level local: Lua allows 200 in one function (--wrap=do gives "
          "each script its own)";
      break;
    case ChunkWarning::Kind::kLabel:
      text += "label '" + w.label + "' is also at the top of " + other +
              (w.nested ? ", in reach here, and Lua 5.4 refuses a second"
                        : ", and Lua refuses a second") +
              " (--wrap=do gives each script its own)";
      break;
  }
  return text;
}
