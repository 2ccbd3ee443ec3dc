// --locate from the command line and as a filter, and real Lua's messages
// piped through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

namespace {

// A bundle of scripts of every shape, written by the tool and then moved to
// a folder where none of the scripts are.
struct Bundled {
  TempDir dir;
  Bundled() {
    TempDir project;
    write_every_shape(project.path());
    RunResult r = run_tool(project.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    copy_bundles(project.path(), dir.path());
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
  // An answer found that cannot be given is trouble, as for the filter.
  for (const char* place : {"all_test.lua:4", "-"}) {
    RunOptions full;
    full.args = {"--locate", place};
    full.stdin_text = "all_test.lua:4: x\n";
    full.stdout_path = "/dev/full";
    const RunResult r = run_tool(b.dir.path(), full);
    EXPECT_EQ(r.exit_code, 2) << place;
    EXPECT_EQ(r.err, "lua_bundle: standard output: No space left on device\n") << place;
  }
}

// The real interpreter fails in the first script, called from the third;
// its message and traceback, piped through the filter, name both scripts.
TEST(LocateCommandTest, LuaErrorsPipedThroughTheFilterNameTheScripts) {
  if (!have("lua5.4")) GTEST_SKIP() << "no lua5.4";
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

// What `interpreter` prints, on standard error and output, for `file`.
std::string interpret(const char* interpreter, const std::string& dir, const std::string& file,
                      bool through_filter) {
  std::string command = "cd '" + dir + "' && " + interpreter + " '" + file + "' 2>&1";
  if (through_filter) command += " | '" LUA_BUNDLE_EXE "' --locate -";
  int status = -1;
  return run_shell(command, &status);
}

// Both interpreters name a function without a name by where it was defined,
// as "in function <all_test.lua:11>": those places are rewritten too.
TEST(LocateCommandTest, TracebackPlacesInAngleBrackets) {
  TempDir project;
  write_file(project / "Lua/Lua.lua", "return {\n  \"pre.lua\",\n  \"sort.lua\",\n}\n");
  for (size_t i = 0; i < kEditionCount; ++i) {
    write_file(project / ("pre.lua" + suffix(i)), "local p = 1\n");
    write_file(project / ("sort.lua" + suffix(i)),
               "local t = {3, 1, 2}\ntable.sort(t, function(a, b)\n  error(\"boom\")\nend)\n");
  }
  ASSERT_EQ(run_tool(project.path()).exit_code, 0);
  int ran = 0;
  for (const char* interpreter : {"lua5.4", "luajit"}) {
    SCOPED_TRACE(interpreter);
    if (!have(interpreter)) continue;
    ++ran;
    const std::string out = interpret(interpreter, project.path(), "all_test.lua", true);
    EXPECT_NE(out.find(": sort.lua:3: boom"), std::string::npos) << out;
    EXPECT_NE(out.find("\tsort.lua:3: in function <sort.lua:2>"), std::string::npos) << out;
    EXPECT_EQ(out.find("all_test.lua"), std::string::npos) << out;
  }
  if (ran == 0) GTEST_SKIP() << "neither lua5.4 nor luajit";
}

// Every way to end a line that Lua knows: the filter names the same line
// of a script that the interpreter names when it runs the script alone.
TEST(LocateCommandTest, LineEndsCountAsTheInterpreterCountsThem) {
  if (!have("lua5.4")) GTEST_SKIP() << "no lua5.4";
  const std::vector<std::string> lines = {"local a = 1", "", "local b = 2", "error('here')",
                                          "x = 3"};
  const struct {
    const char* what;
    std::vector<std::string> ends;  // after each line, in turn
  } cases[] = {
      {"LF", {"\n"}},
      {"CR LF", {"\r\n"}},
      {"CR", {"\r"}},
      {"LF CR", {"\n\r"}},
      {"mixed", {"\r", "\n\r", "\r\n", "\n"}},
      {"starting with CR", {"\r"}},
      {"starting with CR LF", {"\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    std::string script = what == "starting with CR"      ? "\r\r"
                         : what == "starting with CR LF" ? "\r\n"
                                                         : "";
    for (size_t i = 0; i < lines.size(); ++i) script += lines[i] + c.ends[i % c.ends.size()];
    TempDir project;
    write_file(project / "Lua/Lua.lua", "return {\n  \"pre.lua\",\n  \"s.lua\",\n}\n");
    for (size_t i = 0; i < kEditionCount; ++i) {
      write_file(project / ("pre.lua" + suffix(i)), "local p = 1\r\nlocal q = 2\r");
      write_file(project / ("s.lua" + suffix(i)), script);
    }
    ASSERT_EQ(run_tool(project.path()).exit_code, 0);
    const std::string alone = interpret("lua5.4", project.path(), "s.lua", false);
    const std::string bundled = interpret("lua5.4", project.path(), "all_test.lua", true);
    const size_t cut = alone.find("\n");
    ASSERT_NE(alone.find("lua5.4: s.lua:"), std::string::npos) << alone;
    EXPECT_EQ(bundled.substr(0, bundled.find("\n")), alone.substr(0, cut)) << bundled;
  }
}

// One line of `places` places and then `tail` bytes with no line feed,
// after a bundle of one script, through the filter.
struct LongLine {
  LongLine(size_t places, size_t tail) : places(places), tail(tail) {
    write_file(dir / "all_test.lua", section("a.lua", "a = 1\n"));
    // Written a piece at a time: a run's peak holds what the test process
    // had when it forked, and that is the same for every run when the
    // process holds none of a line.
    std::ofstream in(dir / "in", std::ios::binary);
    for (size_t i = 0; i < places; ++i) in << "xall_test.lua:1: all_test.lua:3: ";
    const std::string piece(64 * 1024, 'x');
    for (size_t left = tail; left > 0; left -= std::min(left, piece.size()))
      in.write(piece.data(), static_cast<std::streamsize>(std::min(left, piece.size())));
  }
  RunResult run() {
    RunOptions options;
    options.args = {"--locate", "-"};
    options.stdin_path = dir / "in";
    options.stdout_path = dir / "out";
    return run_tool(dir.path(), options);
  }
  // Each place to the script's, and the rest as it came.
  void check_out() const {
    SCOPED_TRACE(std::to_string(places) + " places");
    const std::string out = read_file(dir / "out");
    const std::string place = "xall_test.lua:1: a.lua:1: ";
    EXPECT_EQ(out.size(), places * place.size() + tail);
    EXPECT_EQ(out.substr(0, 34), (place + place).substr(0, 34));
    EXPECT_EQ(out.find_first_not_of('x', places * place.size()), std::string::npos);
  }
  TempDir dir;
  size_t places, tail;
};

// However long a line and however many places it holds, the filter takes
// no more memory than on a tenth of it: a line of 64 MiB and 15,000 places
// no more than one of 6.4 MiB and 1,500.
TEST(LocateCommandTest, LongLinesTakeLittleMemory) {
  if (!memory_is_measured()) GTEST_SKIP() << "a wrapper or the sanitizers take memory";
  LongLine tenth(1500, (size_t{64} << 20) / 10), whole(15000, size_t{64} << 20);
  const RunResult a = tenth.run();
  const RunResult b = whole.run();
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  tenth.check_out();
  whole.check_out();
  EXPECT_LE(b.peak_kib, a.peak_kib + kPeakNoiseKib)
      << "peak resident memory in KiB, on the whole line and on a tenth: " << b.peak_kib << " and "
      << a.peak_kib;
}

#endif  // _WIN32

}  // namespace
