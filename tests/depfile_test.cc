#include "depfile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DepfileTest, EscapesAsMakeAndNinjaReadThem) {
  const struct {
    const char* path;
    const char* escaped;
  } cases[] = {
      {"a.lua", "a.lua"},
      {"my script.lua", "my\\ script.lua"},
      {"tab\there", "tab\\\there"},
      {"cost$1.lua", "cost$$1.lua"},
      {"tag#2.lua", "tag\\#2.lua"},
      {"c:d.lua", "c\\:d.lua"},
      {"back\\slash.lua", "back\\slash.lua"},    // a backslash alone stays
      {"end\\ space", "end\\\\\\ space"},        // doubled before an escaped space
      {"two\\\\ space", "two\\\\\\\\\\ space"},  // each one doubled
  };
  for (const auto& c : cases) EXPECT_EQ(depfile_escape(c.path), c.escaped) << c.path;
}

TEST(DepfileTest, TargetsPrerequisitesAndEmptyRules) {
  EXPECT_EQ(depfile_text({"o/x", "o/y z"}, {"Lua/Lua.lua", "a.lua", "b$.lua"}),
            "o/x o/y\\ z: Lua/Lua.lua \\\n  a.lua \\\n  b$$.lua\n"
            "\na.lua:\n"
            "\nb$$.lua:\n");
  EXPECT_EQ(depfile_text({"t"}, {"Lua/Lua.lua"}), "t: Lua/Lua.lua\n");
}

TEST(PathSetTest, KeepsFirstSeenOrderWithoutDuplicates) {
  PathSet set;
  for (const char* path : {"b", "a", "b", "c", "a"}) set.add(path);
  EXPECT_EQ(set.paths(), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
