/*
 * Checks next_name, which hands out the double-quoted names of a list one at a time, and
 * find_text, a forward search that refuses a match ending at the last byte. scan_all drives
 * next_name with one cursor until it stops giving names. Its results are held against a table
 * written by hand, then against reference_scan, a plain restatement of the rules, on random texts.
 * A name counts only if a closing brace with a byte after it lies ahead of the cursor and the
 * name's opening quote comes before that brace.
 */
#include "list_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// What one full scan leaves behind. names and cursors grow together, so cursors[i] belongs to
// names[i].
struct Scan {
  std::vector<std::string> names;
  std::vector<size_t> cursors;  // cursor after each name
  NameScan last = NameScan::kEnd;
  size_t last_quote = 0;
};

// Passes the same cursor to each call, since next_name goes on from where the previous name ended.
// The loop ends at the first result other than kName, be it the end of the list or a name without
// its closing quote.
Scan scan_all(const std::string& text) {
  Scan scan;
  ListCursor cursor;
  std::string name;
  size_t quote = 0;
  for (;;) {
    NameScan r = next_name(text.data(), text.size(), &cursor, &name, &quote);
    if (r != NameScan::kName) {
      scan.last = r;
      // Copied whatever the ending was, but the tests compare it only after kUnterminated.
      scan.last_quote = quote;
      return scan;
    }
    scan.names.push_back(name);
    scan.cursors.push_back(cursor.pos);
  }
}

using std::string_literals::operator""s;

struct ListCase {
  const char* what;
  std::string text;
  std::vector<std::string> names;
  // Defaults to kEnd, so only the rows with an unclosed name have to give it.
  NameScan last = NameScan::kEnd;
};

// A brace inside a name does not cut that name, but it is used up with it. In "a}b" "c" the cursor
// stands past the only brace after the first name, so "c" is not given; in "a" "b" "c}" the brace
// lies behind all three opening quotes and all three come out.
const ListCase kListCases[] = {
    {"empty text", "", {}},
    {"no closing brace anywhere", "{\"a.lua\", \"b.lua\"\n", {}},
    {"only brace is the last byte", "{\"a.lua\", \"b.lua\"}", {}},
    {"one line break after the brace", "{\"a.lua\", \"b.lua\"}\n", {"a.lua", "b.lua"}},
    {"brace ahead of the first name", "x = {}\nt = {\"a.lua\"}\n", {}},
    {"empty name", "{\"\"}\n", {""}},
    {"brace inside the only name, quote last", "\"a}\"", {"a}"}},
    {"brace inside the first name", "\"a}b\" \"c\"\n", {"a}b"}},
    {"brace inside the third name", "\"a\" \"b\" \"c}\"\n", {"a", "b", "c}"}},
    {"brace inside the second name", "\"a\" \"b}\" \"c\"\n", {"a", "b}"}},
    {"brace in a comment between names", "{\"a\", -- }\n \"b\"}\n", {"a"}},
    {"second table never reached", "{\"a\"}\n{\"b\"}\n", {"a"}},
    {"names in comments and ahead of the table count",
     "-- \"c.lua\"\nlist = {\"a.lua\"}\n",
     {"c.lua", "a.lua"}},
    {"single quotes and long brackets are not names", "{'x', [[y]], \"a\"}\n", {"a"}},
    {"line breaks inside a name are kept", "{\"a\nb\"}\n", {"a\nb"}},
    {"brace followed by a zero byte", "{\"a\"}\0"s, {"a"}},
    {"zero bytes in a name and the text", "\0{\"a\0b\", \"\0\"}\n"s, {"a\0b"s, "\0"s}},
    {"name never closed", "{\"a\", \"b}\n", {"a"}, NameScan::kUnterminated},
    {"backslash does not protect a quote", "{\"a\\\"b\"}\n", {"a\\"}, NameScan::kUnterminated},
};

TEST(NextNameTest, ListRules) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.what);
    Scan scan = scan_all(c.text);
    EXPECT_EQ(scan.names, c.names);
    EXPECT_EQ(scan.last, c.last);
  }
}

TEST(NextNameTest, CursorStandsJustPastClosingQuote) {
  const std::string text = "{\"a.lua\", \"\"}\n";
  Scan scan = scan_all(text);
  ASSERT_EQ(scan.names, (std::vector<std::string>{"a.lua", ""}));
  // The comma directly follows the closing quote, at offset 8, so a cursor left on the quote or
  // one byte too far fails.
  EXPECT_EQ(scan.cursors[0], text.find(',')) << "past the quote after a.lua";
  EXPECT_EQ(scan.cursors[1], text.find('}')) << "past both quotes of \"\"";
}

TEST(NextNameTest, ReportsOpeningQuoteOfUnterminatedName) {
  const std::string text = "{\"a\",\n \"b}\n";
  Scan scan = scan_all(text);
  EXPECT_EQ(scan.last, NameScan::kUnterminated);
  EXPECT_EQ(scan.last_quote, text.rfind('"'));
}

// After "a" the brace comes before "b", so the list is over. Asking again must not step over that
// brace and find "b", which has a brace of its own behind it.
TEST(NextNameTest, EndOfListIsFinal) {
  const std::string text = "{\"a\"} \"b\" }\n";
  ListCursor cursor;
  std::string name;
  size_t quote = 0;
  ASSERT_EQ(next_name(text.data(), text.size(), &cursor, &name, &quote), NameScan::kName);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(next_name(text.data(), text.size(), &cursor, &name, &quote), NameScan::kEnd);
}

// The rules written the obvious way: each name looks for the brace afresh
// from where the previous one ended.
Scan reference_scan(const std::string& text) {
  Scan scan;
  // The bound p + 1 < size leaves out the last byte, so a brace or opening quote there is not
  // seen. Written this way it also holds for empty text, where size - 1 would wrap around.
  auto find = [&](size_t from, char c, size_t* at) {
    for (size_t p = from; p + 1 < text.size(); ++p)
      if (text[p] == c) return *at = p, true;
    return false;
  };
  size_t pos = 0;
  for (;;) {
    size_t brace, quote;
    // The order matters: quote is set only once a brace was found, and the two are compared only
    // when both searches have set them.
    if (!find(pos, '}', &brace) || !find(pos, '"', &quote) || brace < quote) return scan;
    // Unlike the lambda, this search reaches the last byte, so a closing quote may end the text:
    // "a}" with nothing after it still gives the name a}.
    size_t close = text.find('"', quote + 1);
    if (close == std::string::npos) {
      scan.last = NameScan::kUnterminated;
      scan.last_quote = quote;
      return scan;
    }
    scan.names.push_back(text.substr(quote + 1, close - quote - 1));
    pos = close + 1;
    scan.cursors.push_back(pos);
  }
}

TEST(NextNameTest, AgreesWithPlainRulesOnRandomLists) {
  // The fixed seed, with plain remainders in place of a library distribution, gives the same texts
  // on every run, so a failure can be repeated.
  std::mt19937 rng(20261219);
  // Quotes and braces are listed twice to make names and list ends common in such short texts. As
  // an array of single characters it has no hidden terminator, so sizeof is exactly the number of
  // choices.
  const char alphabet[] = {'"', '"', '}', '}', '{', 'a', '\n', '\0', '-', ' '};
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 24, ' ');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    Scan got = scan_all(text), want = reference_scan(text);
    ASSERT_EQ(got.names, want.names) << testing::PrintToString(text);
    ASSERT_EQ(got.cursors, want.cursors) << testing::PrintToString(text);
    ASSERT_EQ(got.last, want.last) << testing::PrintToString(text);
    // The reference leaves last_quote at 0 for a normal end, so there is nothing to compare in
    // that case.
    if (want.last == NameScan::kUnterminated) {
      ASSERT_EQ(got.last_quote, want.last_quote);
    }
  }
}

TEST(FindTextTest, NoMatchMayEndAtTheLastByte) {
  struct Case {
    const char* what;
    std::string text, needle;
    size_t from;
    bool found;
    // Read only when found is true.
    size_t at;
  } cases[] = {
      {"match ending at the last byte", "ab}", "}", 0, false, 0},
      {"match with a byte after it", "ab}\n", "}", 0, true, 2},
      {"cursor at L - n", "}}", "}", 1, false, 0},
      {"cursor beyond the text", "}}", "}", 5, false, 0},
      {"empty text", "", "}", 0, false, 0},
      {"searches forward from the cursor", "}a}\n", "}", 1, true, 2},
      {"longer needle", "x-- End\n", "-- End", 0, true, 1},
      {"longer needle at the end", "x-- End", "-- End", 0, false, 0},
      {"partial match then a real one", "--x-- E\n", "-- E", 0, true, 3},
      {"zero bytes are ordinary", "\0\"\0"s, "\"", 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t cursor = c.from;
    EXPECT_EQ(find_text(&cursor, c.needle, c.text.data(), c.text.size()), c.found);
    // A match puts the cursor on its first byte, not past it. A failed search must leave the
    // cursor as it was, even at 5 in a text of two bytes.
    EXPECT_EQ(cursor, c.found ? c.at : c.from);
  }
}

}  // namespace
