// --locate from the command line and as a filter, and real Lua's messages
// piped through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_tool.h"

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
      for (size_t i = 0; i < kEditionCount; ++i) write_file(project / (name + suffix(i)), body);
    }
    write_file(project / "Lua/Lua.lua", list + "}\n");
    RunResult r = run_tool(project.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (size_t i = 0; i < kEditionCount; ++i)
      write_file(dir / bundle_name(i), read_file(project / bundle_name(i)));
  }
};

#ifndef _WIN32

// The filter as a process: standard input to standard output, byte for byte.
TEST(LocateCommandTest, FilterRunsAsAPipe) {
  Bundled b;
  RunOptions options;
  options.args = {"--locate", "-"};
  options.stdin_text = "lua5.4: all_test.lua:4: boom\n\x1b[1mbytes\xff pass\r\nno line feed";
  RunResult r = run_tool(b.dir.path(), options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "lua5.4: plain.lua:2: boom\n\x1b[1mbytes\xff pass\r\nno line feed");
}

TEST(LocateCommandTest, CommandLineAnswersAndStatuses) {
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
TEST(LocateCommandTest, LuaErrorsPipedThroughTheFilterNameTheScripts) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no lua5.4";
  TempDir project;
  write_file(project / "Lua/Lua.lua",
             "return {\n  \"lib.lua\",\n  \"mid.lua\",\n  \"main.lua\",\n}\n");
  for (size_t i = 0; i < kEditionCount; ++i) {
    const std::string s = suffix(i);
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
