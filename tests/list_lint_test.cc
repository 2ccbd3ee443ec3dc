// Where the list's byte scan and Lua read a list differently, and lists
// where they do not, which must stay silent.
#include "list_lint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string_literals::operator""s;

// Flattens each warning to "line: text", in the order lint_list gives them, so one comparison pins
// the line number, the wording and the order. An empty vector means the list raised no warning.
std::vector<std::string> warnings(const std::string& list) {
  std::vector<std::string> said;
  for (const LintWarning& w : lint_list(list))
    said.push_back(std::to_string(w.line) + ": " + w.text);
  return said;
}

// The scan stops at a '}' ahead of the next name even when it stands in a comment or a string, so
// in the first row "s/b.lua" is lost. It also takes double-quoted text as a name wherever it
// stands. One string can earn two warnings: 'x}y' gets one for its quotes and one for its brace.
TEST(ListLintTest, WarnsWhereTheScanAndLuaDisagree) {
  const struct {
    const char* what;
    std::string list;
    std::vector<std::string> said;
  } cases[] = {
      {"a brace in a comment ends the list",
       "return {\n  \"s/a.lua\", -- needs {x} set\n  \"s/b.lua\",\n}\n",
       {"2: '}' inside a comment ends the list here"}},
      {"a name in a line comment",
       "return {\n  \"s/a.lua\",\n  -- \"s/b.lua\",   disabled for now\n}\n",
       {"3: name taken from inside a comment"}},
      {"a name in a long comment",
       "return {\n  \"s/a.lua\",\n  --[[ \"s/b.lua\", ]]\n}\n",
       {"3: name taken from inside a comment"}},
      {"a name in a long comment of level 2",
       "return {\n--[==[\n\"x.lua\" ]] \n]==]\n\"a.lua\",\n}\n",
       {"3: name taken from inside a comment"}},
      {"single quotes",
       "return {\n  \"s/a.lua\",\n  's/b.lua',\n}\n",
       {"3: 's/b.lua' is in single quotes and is not bundled"}},
      {"a long bracket",
       "return {\n  [[s/a.lua]],\n  \"s/b.lua\";\n}\n",
       {"2: a long-bracket string is not bundled"}},
      {"a brace in a string",
       "return {\n  \"a.lua\", 'x}y',\n  \"b.lua\",\n}\n",
       {"2: 'x}y' is in single quotes and is not bundled",
        "2: '}' inside a string ends the list here"}},
      {"a name inside a single-quoted string",
       "return {\n  'say \"hi\" now',\n  \"a.lua\",\n}\n",
       {"2: 'say \"hi\" now' is in single quotes and is not bundled",
        "2: name taken from inside a string"}},
      {"an escape",
       "return {\n  \"scripts\\\\a.lua\",\n}\n",
       {"2: \"scripts\\\\a.lua\" holds a backslash, which Lua reads as an escape and the list "
        "takes "
        "as it stands"}},
      {"each place once",
       "{ 'a', 'a', \"x\"}\n",
       {"1: 'a' is in single quotes and is not bundled"}},
  };
  for (const auto& c : cases) EXPECT_EQ(warnings(c.list), c.said) << c.what;
}

TEST(ListLintTest, ListsLuaReadsAsTheScanDoesAreSilent) {
  const char* lists[] = {
      "-- Scripts bundled into all_test.lua, in load order.\nreturn {\n  \"scripts/config.lua\",   "
      "-- "
      "settings first\n  \"scripts/main.lua\",\n}\n",
      "return { \"a.lua\", \"b.lua\", }\n",
      "local list = {\n  \"a.lua\",\n  \"b.lua\",\n}\nreturn list\n",
      "return {\r\n  \"a.lua\",\r\n  \"b.lua\",\r\n}\r\n",
      "\xEF\xBB\xBFreturn {\n  \"a.lua\", -- the first\n}\n",
      "#!/usr/bin/env lua\nreturn {\"a.lua\"}\n",
      "--[[ a long comment, with no quote\nor brace ]]\nreturn {\"a.lua\"}\n",
      "local t = { key = 'value' }\nreturn {\"a.lua\"}\n",
      "print('loading')\nreturn {\"a.lua\"}\n",
      "",
  };
  for (const char* list : lists) EXPECT_EQ(warnings(list), std::vector<std::string>{}) << list;
}

TEST(ListLintTest, WideEncodingsAreNamed) {
  // The s suffix keeps the zero bytes; a plain literal would be cut at its first one when made
  // into a string.
  EXPECT_EQ(wide_encoding("\xFF\xFE{\0\"\0"s), "UTF-16");
  EXPECT_EQ(wide_encoding("\xFE\xFF\0{\0\""s), "UTF-16");
  // The first two bytes are also the UTF-16 mark of the case above, so the two zeros after them
  // must be looked at before the answer is UTF-16.
  EXPECT_EQ(wide_encoding("\xFF\xFE\0\0{\0\0\0"s), "UTF-32");
  // With no mark, the place of the zeros has to tell: every second byte here, starting from the
  // second, and in the next case starting from the first.
  EXPECT_EQ(wide_encoding("r\0e\0t\0u\0r\0n\0 \0{\0\"\0a\0\"\0}\0\n\0"s), "UTF-16");
  EXPECT_EQ(wide_encoding("\0r\0e\0t\0u\0r\0n\0 \0{\0\"\0a\0\"\0}\0\n"s), "UTF-16");
  EXPECT_EQ(wide_encoding("r\0\0\0e\0\0\0t\0\0\0u\0\0\0"s), "UTF-32");
  EXPECT_EQ(wide_encoding("return {\"a.lua\"}\n"), "");
  // One zero byte inside a name is not enough to call the text wide.
  EXPECT_EQ(wide_encoding("return {\"a\0b.lua\"}\n"s), "");
}

TEST(ListLintTest, ScriptStartsThatDoNotParseInABundle) {
  EXPECT_EQ(script_start_warning("#!/usr/bin/lua\n"), "a '#!' line does not parse inside a bundle");
  EXPECT_EQ(script_start_warning("# x"), "a '#' line does not parse inside a bundle");
  EXPECT_EQ(script_start_warning("\xEF\xBB\xBFprint"),
            "a UTF-8 byte-order mark does not parse inside a bundle");
  // Near misses: the '#' must be the very first byte, and "\xEF\xBB" is only two of the mark's
  // three bytes.
  for (const char* fine : {"", "print(1)", "--#!", " #", "\xEF\xBB"})
    EXPECT_EQ(script_start_warning(fine), "") << fine;
}

}  // namespace
