// Runs the built tool in fresh folders and compares its output byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

namespace {

using std::string_literals::operator""s;

// Recomputes each edition's expected bundle from the project's scripts and compares it with the
// file the tool wrote. `names` must be in list order with repeats kept, as a script listed twice
// is bundled twice. The streamed bundle name tells which edition differed.
void expect_bundles(const Project& p, const std::vector<std::string>& names) {
  for (size_t i = 0; i < kEditionCount; ++i)
    EXPECT_EQ(read_file(p / bundle_name(i)), p.bundle(i, names)) << bundle_name(i);
}

TEST(RunTest, BundlesEveryListedScriptInListOrder) {
  Project p;
  // Bundles from an earlier run are already there, so the test also shows that they are replaced,
  // not appended to.
  p.old_bundles();
  // The two Lua comments must yield no names, `b.lua` is listed twice, and one name holds a space.
  p.list(
      "-- scripts to bundle\nreturn {\n  \"b.lua\",\n  \"sub/a.lua\", -- nested\n  \"b.lua\",\n  "
      "\"my script.lua\"\n}\n");
  p.script("b.lua", "print('b')\n");
  // A CR LF inside and no line break at the end: the comparison fails if the tool normalizes line
  // endings or adds a final one.
  p.script("sub/a.lua", "local x = 1\r\nreturn x");
  p.script("my script.lua", "");
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Each echoed name is followed by a space and a line break, and the repeated `b.lua` is echoed
  // again.
  EXPECT_EQ(r.out, "b.lua \nsub/a.lua \nb.lua \nmy script.lua \n");
  expect_bundles(p, {"b.lua", "sub/a.lua", "b.lua", "my script.lua"});
}

// Names are UTF-8 bytes, used unchanged as paths on every system.
TEST(RunTest, NonAsciiNamesAreBundled) {
  Project p;
  p.list("return {\n  \"\xC3\xBC/\xC3\x9F.lua\",\n}\n");
  p.script("\xC3\xBC/\xC3\x9F.lua", "print('\xC3\xA9')\n");
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\xC3\xBC/\xC3\x9F.lua \n");
  expect_bundles(p, {"\xC3\xBC/\xC3\x9F.lua"});
}

// Lists that yield no name still leave three bundles, empty ones, in place
// of the old, with a warning that says what the list may be missing.
TEST(RunTest, ListWithoutNamesLeavesEmptyBundlesAndWarns) {
  const std::string warning = "lua_bundle: warning: Lua/Lua.lua: no names found";
  const std::string last_byte =
      " (its only '}' is its last byte, which never ends the list: end the file with a line "
      "break)";
  const std::string quotes =
      " (names must stand in double quotes; single-quoted and long-bracket strings are not "
      "read)";
  const std::string lint = "lua_bundle: warning: Lua/Lua.lua:1: ";
  const struct {
    // `hint` is appended to the warning. It is empty where no cause is suggested, as for `{}`
    // followed by a second table: the first '}' has already ended the list, so `a.lua` is never
    // read.
    std::string list, hint, before;  // `before`: what the list's lint says first
  } cases[] = {
      {"", "", ""},
      {"{\"a.lua\"", "", ""},
      {"{\"a.lua\"}", last_byte, ""},
      {"{}\n{\"a.lua\"}\n", "", ""},
      {"return { 'a.lua', 'b.lua' }\n", quotes,
       lint + "'a.lua' is in single quotes and is not bundled\n" + lint +
           "'b.lua' is in single quotes and is not bundled\n"},
      {"return { [[a.lua]] }\n", quotes, lint + "a long-bracket string is not bundled\n"},
      {"return { [==[a.lua]==] }\n", quotes, lint + "a long-bracket string is not bundled\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Project p;
    p.old_bundles();
    p.list(c.list);
    RunResult r = run_tool(p.root);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    // The order matters: lint lines first, then the single warning with its hint and one line
    // break.
    EXPECT_EQ(r.err, c.before + warning + c.hint + "\n");
    for (size_t i = 0; i < kEditionCount; ++i) EXPECT_EQ(read_file(p / bundle_name(i)), "");
  }
}

TEST(RunTest, BraceOnTheLastLineNeedsALineBreakAfterIt) {
  Project p;
  p.script("a.lua", "a()\n");
  // The same list is run twice in one project, and only the final line break differs. Without it
  // the '}' is the last byte and no name is echoed; with it `a.lua` is bundled over the first
  // run's empty result.
  p.list("{\"a.lua\"}");
  EXPECT_EQ(run_tool(p.root).out, "");
  p.list("{\"a.lua\"}\n");
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.out, "a.lua \n");
  expect_bundles(p, {"a.lua"});
}

// Every failure: status 1, one message, and the folder exactly as it was.
TEST(RunTest, FailureChangesNothing) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, so that the list with a zero byte keeps what follows
    // that byte.
    std::string list;
    // Null removes nothing. Where it equals `directory`, the file gives way to a folder of the
    // same name.
    const char* missing;    // file removed after the scripts are made
    const char* directory;  // folder made in place of a file
    // `out` holds the names echoed up to the failure. With `b.lua.eu` missing, `a.lua` and `b.lua`
    // are echoed but `c.lua` is not; a malformed name is not echoed at all.
    std::string out, err;
  } cases[] = {
      {"no list", "", "Lua/Lua.lua", nullptr, "",
       "lua_bundle: Lua/Lua.lua: No such file or directory (run it in the folder that holds Lua/, "
       "or use -C DIR)\n"},
      {"list is a folder", "", "Lua/Lua.lua", "Lua/Lua.lua", "",
       "lua_bundle: Lua/Lua.lua: Is a directory\n"},
      {"missing edition in the middle", "{\n \"a.lua\",\n \"b.lua\",\n \"c.lua\"\n}\n", "b.lua.eu",
       nullptr, "a.lua \nb.lua \n",
       "lua_bundle: Lua/Lua.lua:3: \"b.lua.eu\": No such file or directory\n"},
      {"missing plain script", "{\"a.lua\", \"nope.lua\"}\n", nullptr, nullptr,
       "a.lua \nnope.lua \n",
       "lua_bundle: Lua/Lua.lua:1: \"nope.lua\": No such file or directory\n"},
      {"script is a folder", "{\"a.lua\",\n\"dir.lua\"}\n", nullptr, "dir.lua",
       "a.lua \ndir.lua \n", "lua_bundle: Lua/Lua.lua:2: \"dir.lua\": Is a directory\n"},
      {"empty name", "{\"a.lua\", \"\"}\n", nullptr, nullptr, "a.lua \n \n",
       "lua_bundle: Lua/Lua.lua:1: \"\": No such file or directory\n"},
      {"unterminated name", "{\"a.lua\",\n\n \"b.lua}\n", nullptr, nullptr, "a.lua \n",
       "lua_bundle: Lua/Lua.lua:3: unterminated name\n"},
      {"line break in a name", "{\"a.lua\", \"b\n.lua\"}\n", nullptr, nullptr, "a.lua \n",
       "lua_bundle: Lua/Lua.lua:1: name holds a line break\n"},
      {"carriage return in a name", "{\n\"a.lua\r\"}\n", nullptr, nullptr, "",
       "lua_bundle: Lua/Lua.lua:2: name holds a carriage return\n"},
      {"zero byte in a name", "{\"a.lua\0x\"}\n"s, nullptr, nullptr, "",
       "lua_bundle: Lua/Lua.lua:1: name holds a zero byte\n"},
      {"bundle is a folder", "{\"a.lua\"}\n", "all_test.lua.eng", "all_test.lua.eng", "",
       "lua_bundle: all_test.lua.eng: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    // Gives the snapshot old bundles to hold, so a run that truncates or replaces one before
    // failing is caught.
    p.old_bundles();
    p.list(c.list);
    for (const char* name : {"a.lua", "b.lua", "c.lua"}) p.script(name, "x()\n");
    if (c.missing) std::remove((p / c.missing).c_str());
    // Must come after the removal, since a folder cannot be made while a file has its path. `/`
    // binds tighter than `+`, so this writes `keep` inside that folder.
    if (c.directory) write_file(p / c.directory + "/keep", "");
    // Taken once the case is fully set up, so that any difference afterwards comes from the run.
    auto before = p.snapshot();
    RunResult r = run_tool(p.root);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(p.snapshot(), before);
  }
}

TEST(RunTest, NameIsEchoedBeforeItsSections) {
  // The echo of a name comes before any of its sections: a name whose .eng
  // edition is missing is still echoed.
  Project p;
  p.list("{\"a.lua\"}\n");
  p.script("a.lua", "");
  std::remove((p / "a.lua.eng").c_str());
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.out, "a.lua \n");
  EXPECT_EQ(r.err, "lua_bundle: Lua/Lua.lua:1: \"a.lua.eng\": No such file or directory\n");
  // No old bundles were made here, so a failed run must not leave a new one behind either.
  EXPECT_FALSE(exists(p / "all_test.lua"));
}

}  // namespace
