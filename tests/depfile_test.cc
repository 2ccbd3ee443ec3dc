/*
 * Holds the writing of depfiles to tables of exact answers. A path is either refused with a
 * sentence saying why, or escaped in two forms, one for a rule's target and one for a
 * prerequisite. The first two tests cover accepted and refused names, and the third compares whole
 * depfiles byte for byte. The last checks, on its own, the set that keeps paths in order without
 * repeats. The tests share no state.
 */
#include "depfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depfile_text.h"

namespace {

TEST(DepfileTest, EscapesAsMakeAndNinjaReadThem) {
  // The two forms differ here only in names holding %: p\% stays as it is in a prerequisite, while
  // in a target the % gains a backslash and the one before it is doubled, giving p\\\%. Before a
  // space both forms do this: one backslash becomes two, and a third escapes the space.
  const struct {
    const char* path;
    const char* prerequisite;
    const char* target;
  } cases[] = {
      {"a.lua", "a.lua", "a.lua"},
      {"my script.lua", "my\\ script.lua", "my\\ script.lua"},
      {"cost$1.lua", "cost$$1.lua", "cost$$1.lua"},
      {"tag#2.lua", "tag\\#2.lua", "tag\\#2.lua"},
      {"c:d.lua", "c\\:d.lua", "c\\:d.lua"},
      {"100%.lua", "100%.lua", "100\\%.lua"},  // make reads % in targets as a pattern
#ifndef _WIN32                                 // where '\\' separates folders, as '/' does
      {"back\\slash.lua", "back\\slash.lua", "back\\slash.lua"},  // a backslash alone stays
      {"end\\ space", "end\\\\\\ space", "end\\\\\\ space"},      // doubled before an escaped space
      {"two\\\\ space", "two\\\\\\\\\\ space", "two\\\\\\\\\\ space"},
      {"p\\%", "p\\%", "p\\\\\\%"},
#else
      {"proj\\sub\\a b.lua", "proj/sub/a\\ b.lua", "proj/sub/a\\ b.lua"},
      {"C:\\game\\a.lua", "C:/game/a.lua", "C:/game/a.lua"},
      {"\\\\?\\C:\\game\\a.lua", "C:/game/a.lua", "C:/game/a.lua"},
      {"\\\\?\\UNC\\host\\share\\a.lua", "//host/share/a.lua", "//host/share/a.lua"},
      {"sc\\#2.lua", "sc/\\#2.lua", "sc/\\#2.lua"},
#endif
      {"\xC3\xBC/\xE4\xB8\xAD.lua", "\xC3\xBC/\xE4\xB8\xAD.lua", "\xC3\xBC/\xE4\xB8\xAD.lua"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(depfile_refusal(c.path), "") << c.path;
    EXPECT_EQ(depfile_escape(c.path, false), c.prerequisite) << c.path;
    EXPECT_EQ(depfile_escape(c.path, true), c.target) << c.path;
  }
}

// What some client cannot read back is refused, naming the byte and the
// client; the set was found by reading depfiles back with the real ninja
// 1.11 and 1.13 and GNU make 4.3 (tests/e2e/depfile_readback.sh).
TEST(DepfileTest, RefusesWhatAClientCannotReadBack) {
  const std::string ninja = " cannot be written in a depfile that ninja reads";
  const std::string make = " cannot be written in a depfile that make reads";
  const struct {
    // The sentence is compared whole, so the byte's name, the client and the note in brackets must
    // all stay word for word.
    std::string path, why;
  } cases[] = {
      {"player's.lua", "a '" + ninja},
      {"say \"hi\".lua", "a \"" + ninja},
      {"a&b.lua", "a &" + ninja},
      {"what?.lua", "a ?" + ninja},
      {"a*b.lua", "a *" + ninja},
      {"a;b.lua", "a ;" + ninja},
      {"a|b.lua", "a |" + ninja},
      {"a<b>.lua", "a <" + ninja},
      {"a^b.lua", "a ^" + ninja},
      {"a`b.lua", "a `" + ninja},
      {"tab\there", "a tab" + ninja},
      {"bell\x07.lua", "a control byte" + ninja},
      {"del\x7f.lua", "a control byte" + ninja},
      {"x=1.lua", "an =" + make},
#ifndef _WIN32  // where '\\' separates folders, as '/' does
      {"a\\#b", "a \\ before #" +
                    std::string(" cannot be written in a depfile that both ninja and make read")},
      {"a\\:b", "a \\ before :" +
                    std::string(" cannot be written in a depfile that both ninja and make read")},
      {"a\\$b", "a \\ before $" +
                    std::string(" cannot be written in a depfile that both ninja and make read")},
      {"trailing\\", "a name ending in \\" + ninja},
#endif
      {"colon:", "a name ending in :" + ninja},
      {"space ", "a name ending in a space" + make},
      {"~/x.lua", "a leading ~" + make + " (a home folder there)"},
      {"./~user.lua", "a leading ~" + make + " (a home folder there)"},
      {"x[1].lua", "a [...] pattern" + make + " (it matches other files there)"},
      {"lib(m.lua)", "a name ending in (...)" + make + " (an archive member there)"},
      {"(m.lua)", "a name ending in (...)" + make + " (an archive member there)"},
      {".PHONY", "\".PHONY\" is a special target in a depfile that make reads"},
      {".c.o", "\".c.o\" is a special target in a depfile that make reads"},
      {"", "an empty name cannot be written in a depfile"},
  };
  for (const auto& c : cases) EXPECT_EQ(depfile_refusal(c.path), c.why) << c.path;
  // Near misses of the refused names: a ~ inside a name, brackets that do not close or do not end
  // the name, a dot name with no second dot, and .PHONY below a folder.
  for (const char* fine : {"a~b.lua", "x/~b.lua", "(ab).lua", "a(b)c", "[x", ".lua", "s/.PHONY",
                           "-", "-include", "a%b", "a:b", "a!b@c+d,e{f}"})
    EXPECT_EQ(depfile_refusal(fine), "") << fine;
}

TEST(DepfileTest, TargetsPrerequisitesAndEmptyRules) {
  // Each later prerequisite also gets an empty rule, so that make carries on when that file is
  // gone; the first gets none. The second a.lua adds neither an entry nor a rule, and 5%.lua stays
  // bare in the list but is 5\%.lua as a target.
  EXPECT_EQ(depfile_text({"o/x", "o/y z"}, {"Lua/Lua.lua", "a.lua", "b$.lua", "a.lua", "5%.lua"}),
            "o/x o/y\\ z: Lua/Lua.lua \\\n  a.lua \\\n  b$$.lua \\\n  5%.lua\n"
            "\na.lua:\n"
            "\nb$$.lua:\n"
            "\n5\\%.lua:\n");
  EXPECT_EQ(depfile_text({"t"}, {"Lua/Lua.lua"}), "t: Lua/Lua.lua\n");
}

TEST(PathSetTest, KeepsFirstSeenOrderWithoutDuplicates) {
  PathSet set;
  std::vector<bool> added;
  // The empty string is a member like another, so its first add returns true.
  for (const char* path : {"b", "a", "b", "c", "a", ""}) added.push_back(set.add(path));
  EXPECT_EQ(added, (std::vector<bool>{true, true, false, true, false, true}));
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set[0], "b");
  EXPECT_EQ(set[1], "a");
  EXPECT_EQ(set[2], "c");
  EXPECT_EQ(set[3], "");
  // Through many growths of its table.
  PathSet many;
  // The first round must add each name and the second must find each again, so a name lost while
  // the table grew shows as a wrong answer.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 50000; ++i) EXPECT_EQ(many.add("s/" + std::to_string(i)), round == 0);
  EXPECT_EQ(many.size(), 50000u);
  // Names went in from 0 up, so the index equals the number in the name.
  EXPECT_EQ(many[49999], "s/49999");
}

}  // namespace
