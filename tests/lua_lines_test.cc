// Lines counted many bytes at a time must be the lines counted a byte at a
// time, in Lua's own rule, however the bytes are split: random texts of
// every line-end mix, CR LF runs long enough for the vector paths among them.
#include "lua_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string random_text(std::mt19937* rng) {
  static const std::vector<std::string> pieces = {
      "a",
      "\n",
      "\r",
      "\r\n",
      "\n\r",
      "\r\r",
      "\n\n",
      "-- End",
      "xyz",
      "a line of CR LF text, long enough for sixteen bytes at once\r\n",
      "a line of LF text, long enough for sixteen bytes at once\n"};
  std::uniform_int_distribution<size_t> count(0, 40), which(0, pieces.size() - 1);
  std::string text;
  for (size_t n = count(*rng); n > 0; --n) text += pieces[which(*rng)];
  return text;
}

TEST(LuaLinesTest, RunsCountAsSingleBytesDo) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(&rng);
    LuaLines one, many;
    for (char c : text) one.feed(c);
    std::uniform_int_distribution<size_t> cut(1, 70);
    for (size_t at = 0; at < text.size();) {
      const size_t n = std::min(cut(rng), text.size() - at);
      many.feed(text.data() + at, n);
      at += n;
    }
    ASSERT_EQ(many.line(), one.line()) << testing::PrintToString(text);
    ASSERT_EQ(many.lines(), one.lines()) << testing::PrintToString(text);
    ASSERT_EQ(many.at_break(), one.at_break()) << testing::PrintToString(text);
  }
}

// Lua's rule itself, on texts small enough to see: "\r\n" and "\n\r" end
// one line, "\r\r" and "\n\n" two.
TEST(LuaLinesTest, PairsEndOneLine) {
  struct Case {
    const char* text;
    uint64_t line;
  } cases[] = {{"", 1},         {"a", 1},          {"\n", 2},       {"\r", 2},      {"\r\n", 2},
               {"\n\r", 2},     {"\r\r", 3},       {"\n\n", 3},     {"\n\r\n", 3},  {"\r\n\r", 3},
               {"\r\n\r\n", 3}, {"a\r\nb\r\n", 3}, {"a\r\n\nb", 3}, {"\n\r\r\n", 3}};
  for (const Case& c : cases) {
    LuaLines lines;
    const std::string text = c.text;
    lines.feed(text.data(), text.size());
    EXPECT_EQ(lines.line(), c.line) << testing::PrintToString(text);
  }
}

}  // namespace
