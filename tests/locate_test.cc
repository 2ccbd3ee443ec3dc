// Bundle lines back to script lines, from the bundle alone.
#include "locate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "locate_filter.h"
#include "test_util.h"

namespace {

using std::string_literals::operator""s;

// A bundle of scripts of every shape, written by the tool and then moved to
// a folder where none of the scripts are.
struct Bundled {
  TempDir dir;
  Bundled() {
    TempDir project;
    const std::pair<const char*, std::string> scripts[] = {
        {"plain.lua", "a = 1\nb = 2\n"},
        {"no_break.lua", "return 42"},
        {"crlf.lua", "x = 1\r\ny = 2\r\n"},
        {"empty.lua", ""},
        {"frames.lua", "-- End\n\n-- Start fake.lua\n\nz = 3\n"},
        {"blank_end.lua", "w = 1\n\n"},
    };
    std::string list = "return {\n";
    for (const auto& [name, body] : scripts) {
      list += "  \""s + name + "\",\n";
      for (const char* suffix : kSuffixes) write_file(project / (name + std::string(suffix)), body);
    }
    write_file(project / "Lua/Lua.lua", list + "}\n");
    RunResult r = run_tool(project.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* bundle : kBundles) write_file(dir / bundle, read_file(project / bundle));
  }
};

std::string describe(const LinePlace& place) {
  switch (place.kind) {
    case LinePlace::Kind::kScript:
      return place.section->path + ":" + std::to_string(place.line);
    case LinePlace::Kind::kStartLine:
      return "start of " + place.section->path;
    case LinePlace::Kind::kBlankLine:
      return "blank of " + place.section->path;
    case LinePlace::Kind::kEndLine:
      return "end of " + place.section->path;
    case LinePlace::Kind::kPastTheEnd:
      break;
  }
  return "past the end";
}

TEST(LocateTest, EveryLineOfABundleOfEveryShape) {
  Bundled b;
  BundleIndex index;
  std::string err;
  ASSERT_TRUE(index_bundle(b.dir / "all_test.lua.eng", &index, &err)) << err;
  const char* expected[] = {
      "past the end",  // line 0
      "start of plain.lua.eng",
      "blank of plain.lua.eng",
      "plain.lua.eng:1",
      "plain.lua.eng:2",
      "blank of plain.lua.eng",
      "blank of plain.lua.eng",
      "end of plain.lua.eng",
      "blank of plain.lua.eng",  // 8
      "start of no_break.lua.eng",
      "blank of no_break.lua.eng",
      "no_break.lua.eng:1",
      "blank of no_break.lua.eng",
      "end of no_break.lua.eng",
      "blank of no_break.lua.eng",  // 14
      "start of crlf.lua.eng",
      "blank of crlf.lua.eng",
      "crlf.lua.eng:1",
      "crlf.lua.eng:2",
      "blank of crlf.lua.eng",
      "blank of crlf.lua.eng",
      "end of crlf.lua.eng",
      "blank of crlf.lua.eng",  // 22
      "start of empty.lua.eng",
      "blank of empty.lua.eng",
      "blank of empty.lua.eng",
      "blank of empty.lua.eng",
      "end of empty.lua.eng",
      "blank of empty.lua.eng",  // 28
      "start of frames.lua.eng",
      "blank of frames.lua.eng",
      "frames.lua.eng:1",
      "frames.lua.eng:2",
      "frames.lua.eng:3",
      "frames.lua.eng:4",
      "frames.lua.eng:5",
      "blank of frames.lua.eng",
      "blank of frames.lua.eng",
      "end of frames.lua.eng",
      "blank of frames.lua.eng",  // 39
      "start of blank_end.lua.eng",
      "blank of blank_end.lua.eng",
      "blank_end.lua.eng:1",
      "blank_end.lua.eng:2",
      "blank of blank_end.lua.eng",
      "blank of blank_end.lua.eng",
      "end of blank_end.lua.eng",
      "blank of blank_end.lua.eng",  // 47
      "past the end",
  };
  for (uint64_t line = 0; line < std::size(expected); ++line)
    EXPECT_EQ(describe(locate_line(index, line)), expected[line]) << "line " << line;
  EXPECT_EQ(index.lines, 47u);
}

TEST(LocateTest, WhatIsNotABundle) {
  TempDir dir;
  const struct {
    std::string bytes, err;
  } cases[] = {
      {"print(1)\n", "not a bundle (line 1 is not a start line)"},
      {"-- Start a.lua\nx\n", "not a bundle (line 2 should be blank)"},
      {"-- Start a.lua\n\nx = 1\n", "not a bundle (line 3 has no end line for \"a.lua\")"},
      {"-- Start a.lua\n\nx\n\n-- End\n", "not a bundle (line 5 has no end line for \"a.lua\")"},
      {"-- Start a.lua\n\nx\n\n-- End\n\nmore", "not a bundle (line 7 has no line feed)"},
  };
  for (const auto& c : cases) {
    write_file(dir / "b", c.bytes);
    BundleIndex index;
    std::string err;
    EXPECT_FALSE(index_bundle(dir / "b", &index, &err)) << c.bytes;
    EXPECT_EQ(err, c.err);
  }
  write_file(dir / "empty", "");
  BundleIndex index;
  std::string err;
  EXPECT_TRUE(index_bundle(dir / "empty", &index, &err)) << err;
  EXPECT_EQ(locate_line(index, 1).kind, LinePlace::Kind::kPastTheEnd);
}

#ifndef _WIN32

TEST(LocateTest, FilterRewritesOnlyPlacesInBundles) {
  Bundled b;
  const std::string place = b.dir / "all_test.lua";
  const struct {
    std::string in, out;
  } cases[] = {
      {"lua5.4: all_test.lua:4: boom\n", "lua5.4: plain.lua:2: boom\n"},
      {"\tall_test.lua.eu:17: in function 'f'\n", "\tcrlf.lua.eu:1: in function 'f'\n"},
      {"lua5.4: " + place + ":11: x\n", "lua5.4: no_break.lua:1: x\n"},
      // Lua's form for a long name: "..." and the tail.
      {"..." + place.substr(place.size() - 20) + ":34: in main chunk\n",
       "frames.lua:4: in main chunk\n"},
      {"all_test.lua:1: a frame line stays\n", "all_test.lua:1: a frame line stays\n"},
      {"other.lua:4: not a bundle\n", "other.lua:4: not a bundle\n"},
      {"missing/all_test.lua:4: unknown\n", "missing/all_test.lua:4: unknown\n"},
      {"all_test.lua:4 no colon after\n", "all_test.lua:4 no colon after\n"},
      {"two all_test.lua:3: and all_test.lua.eng:4: here",
       "two plain.lua:1: and plain.lua.eng:2: here"},
      {"\x1b[1mbytes\xff pass\r\n", "\x1b[1mbytes\xff pass\r\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.args = {"--locate", "-"};
    options.stdin_text = c.in;
    RunResult r = run_tool(b.dir.path(), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(LocateTest, CommandLineAnswersAndStatuses) {
  Bundled b;
  write_file(b.dir / "not_a_bundle.lua", "print(1)\n");
  const struct {
    std::string place;
    int status;
    std::string out, err;
  } cases[] = {
      {"all_test.lua:4", 0, "plain.lua:2\n", ""},
      {"all_test.lua.eu:33", 0, "frames.lua.eu:3\n", ""},
      {"all_test.lua:1", 1, "", "lua_bundle: all_test.lua:1: the start line of \"plain.lua\"\n"},
      {"all_test.lua:6", 1, "",
       "lua_bundle: all_test.lua:6: a blank frame line of \"plain.lua\"\n"},
      {"all_test.lua:7", 1, "", "lua_bundle: all_test.lua:7: the end line of \"plain.lua\"\n"},
      {"all_test.lua:8", 1, "",
       "lua_bundle: all_test.lua:8: a blank frame line of \"plain.lua\"\n"},
      {"all_test.lua:48", 1, "",
       "lua_bundle: all_test.lua:48: no such line (the bundle has 47 lines)\n"},
      {"nope.lua:3", 2, "", "lua_bundle: nope.lua: No such file or directory\n"},
      {"not_a_bundle.lua:1", 2, "",
       "lua_bundle: not_a_bundle.lua: not a bundle (line 1 is not a start line)\n"},
      {"all_test.lua", 2, "",
       "lua_bundle: --locate: 'all_test.lua' is not BUNDLE:LINE\n"
       "Try 'lua_bundle --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.args = {"--locate", c.place};
    RunResult r = run_tool(b.dir.path(), options);
    EXPECT_EQ(r.exit_code, c.status) << c.place;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The real interpreter fails in the first script, called from the third;
// its message and traceback, piped through the filter, name both scripts.
TEST(LocateTest, LuaErrorsPipedThroughTheFilterNameTheScripts) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lua5.4";
  TempDir project;
  write_file(project / "Lua/Lua.lua",
             "return {\n  \"lib.lua\",\n  \"mid.lua\",\n  \"main.lua\",\n}\n");
  for (const char* suffix : kSuffixes) {
    const std::string s = suffix;
    write_file(project / ("lib.lua" + s), "function explode(t)\n  return t.x.y\nend\n");
    write_file(project / ("mid.lua" + s), "-- End\n\n-- Start fake.lua\n\nlocal a = 1\n");
    write_file(project / ("main.lua" + s), "local function go()\n  explode({})\nend\ngo()\n");
  }
  ASSERT_EQ(run_tool(project.path()).exit_code, 0);
  for (const char* bundle : {"all_test.lua", "all_test.lua.eng"}) {
    SCOPED_TRACE(bundle);
    const std::string suffix = std::string(bundle).substr(12);
    const std::string command = "cd '" + project.path() + "' && lua5.4 " + bundle + " 2>&1 | '" +
                                LUA_BUNDLE_EXE + "' --locate -";
    int status = -1;
    const std::string out = run_shell(command, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("lua5.4: lib.lua" + suffix + ":2: attempt to index a nil value"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\tlib.lua" + suffix + ":2: in function 'explode'"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\tmain.lua" + suffix + ":2: in local 'go'"), std::string::npos) << out;
    EXPECT_NE(out.find("\tmain.lua" + suffix + ":4: in main chunk"), std::string::npos) << out;
  }
}

#endif  // _WIN32

}  // namespace
