// Every place the tool names opens from where the user stands, in any
// layout: the scripts in src/ and the bundles in out/, a folder reached
// through a link, a ".." after one. Files are opened as their paths are
// spelt from the folder the tool was started in, never after a link the
// kernel would have followed first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// src/ holds the list and the scripts, out/ the bundles.
struct SrcAndOut {
  TempDir dir;
  SrcAndOut() {
    write_file(dir / "src/Lua/Lua.lua",
               "return {\n  \"scripts/a.lua\",\n  \"scripts/b.lua\",\n}\n");
    for (size_t i = 0; i < kEditionCount; ++i) {
      write_file(dir / ("src/scripts/a.lua" + suffix(i)), "x = 1\nerror('boom')\n");
      write_file(dir / ("src/scripts/b.lua" + suffix(i)), "y = 2\n");
    }
    fs::create_directories(dir / "out");
  }
};

// From the top, from out/ and from src/, a bundle line is named by a path
// that opens the script from there: with the source map beside the bundle,
// and without it, where the path as listed opens from the working folder
// or from a folder at or above the bundle's.
TEST(LayoutTest, ScriptsAreNamedFromWhereTheUserStands) {
  for (bool maps : {true, false}) {
    SCOPED_TRACE(maps ? "with source maps" : "without");
    SrcAndOut p;
    std::vector<std::string> args = {"-q", "-C", "src", "-o", "../out"};
    if (maps) args.push_back("--source-map");
    ASSERT_EQ(run(p.dir.path(), args).exit_code, 0);
    const struct {
      std::string folder, bundle, with_map, without_map;
    } cases[] = {
        {"", "out/all_test.lua:4", "src/scripts/a.lua:2\n", "scripts/a.lua:2\n"},
        {"out", "all_test.lua:4", "../src/scripts/a.lua:2\n", "scripts/a.lua:2\n"},
        {"src", "../out/all_test.lua:4", "scripts/a.lua:2\n", "scripts/a.lua:2\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE("from '" + c.folder + "'");
      const std::string from = c.folder.empty() ? p.dir.path() : p.dir / c.folder;
      RunResult r = run(from, {"--locate", c.bundle});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, maps ? c.with_map : c.without_map);
      if (maps || c.folder == "src") {
        EXPECT_TRUE(exists(from + "/" + r.out.substr(0, r.out.find(':')))) << "opens nothing";
      }
      // The filter names it the same way.
      RunOptions filter;
      filter.args = {"--locate", "-"};
      filter.stdin_text = "lua5.4: " + c.bundle + ": boom\n";
      RunResult f = run_tool(from, filter);
      EXPECT_EQ(f.out, "lua5.4: " + r.out.substr(0, r.out.size() - 1) + ": boom\n");
    }
  }
}

// A map left from an earlier run with other scripts is not believed.
TEST(LayoutTest, AMapOfOtherScriptsIsNotTaken) {
  SrcAndOut p;
  ASSERT_EQ(run(p.dir.path(), {"-q", "-C", "src", "-o", "../out", "--source-map"}).exit_code, 0);
  write_file(p.dir / "src/Lua/Lua.lua",
             "return {\n  \"scripts/b.lua\",\n  \"scripts/a.lua\",\n}\n");
  ASSERT_EQ(run(p.dir.path(), {"-q", "-C", "src", "-o", "../out"}).exit_code, 0);
  // The old map names a.lua then b.lua; the bundle now holds b.lua first.
  write_file(p.dir / "out/all_test.lua.map",
             "{\"version\":3,\"file\":\"all_test.lua\",\"sources\":[\"../src/scripts/a.lua\","
             "\"../elsewhere/b.lua\"],\"names\":[],\"mappings\":\"\"}\n");
  RunResult r = run(p.dir / "src", {"--locate", "../out/all_test.lua:3"});
  EXPECT_EQ(r.out, "scripts/b.lua:1\n") << r.err;
}

// Lua's "at line N" in a syntax error names where a bracket or a block
// opened, as a bundle line: the filter gives the script's line, and the
// script's name where the opening was in another script.
TEST(LayoutTest, AtLineInASyntaxErrorIsTheScriptsLine) {
  int interpreters = 0;
  for (const char* lua : {"lua5.4", "luajit"}) {
    SCOPED_TRACE(lua);
    if (!have(lua)) continue;
    ++interpreters;
    Project p;
    p.script("p.lua", "local t = {\n  1,\n");
    p.script("q.lua", "print(\n  1,\n  2\nend\n");
    p.script("r.lua", "x = 1\n");
    p.list_names({"r.lua", "q.lua"});
    ASSERT_EQ(run_tool(p.root).exit_code, 0);
    int status = -1;
    std::string out = run_shell("cd '" + p.root + "' && " + lua + " all_test.lua 2>&1 | '" +
                                    LUA_BUNDLE_EXE + "' --locate -",
                                &status);
    EXPECT_NE(out.find("q.lua:4: ')' expected (to close '(' at line 1) near 'end'"),
              std::string::npos)
        << out;
    // Opened in one script and never closed: the place is the bundle's end,
    // a frame line, and the line named is the script's.
    p.list_names({"p.lua", "r.lua"});
    ASSERT_EQ(run_tool(p.root).exit_code, 0);
    out = run_shell("cd '" + p.root + "' && " + lua + " all_test.lua 2>&1 | '" + LUA_BUNDLE_EXE +
                        "' --locate -",
                    &status);
    EXPECT_NE(out.find("(to close '{' at p.lua:1)"), std::string::npos) << out;
    EXPECT_EQ(out.find("at line"), std::string::npos) << out;
  }
  if (interpreters == 0) GTEST_SKIP() << "neither lua5.4 nor luajit is installed";
}

// -C through a linked folder, and "-o ../out" after it: the bundles land
// in the out/ beside the link, as spelt, not beside the link's target;
// where the target has no such folder, the run goes through all the same.
TEST(LayoutTest, DotDotAfterALinkedFolderClimbsAsSpelt) {
  for (bool target_has_out : {false, true}) {
    SCOPED_TRACE(target_has_out ? "the target's parent has an out/" : "it has none");
    TempDir top;
    write_file(top / "real/src/Lua/Lua.lua", "return {\n  \"lib/../a.lua\",\n}\n");
    for (size_t i = 0; i < kEditionCount; ++i) {
      write_file(top / ("real/src/a.lua" + suffix(i)), "a = 1\n");
      // Beside where "lib/.." would lead if the link were followed first.
      write_file(top / ("elsewhere/a.lua" + suffix(i)), "wrong = 1\n");
    }
    fs::create_directories(top / "elsewhere/lib");
    fs::create_directory_symlink("../../elsewhere/lib", top / "real/src/lib");
    fs::create_directory_symlink("real/src", top / "link");
    fs::create_directories(top / "out");
    if (target_has_out) fs::create_directories(top / "real/out");
    RunResult r = run(top.path(),
                      {"-q", "-C", "link", "-o", "../out", "--depfile=../out/b.d", "--source-map"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(top / "out/all_test.lua"), section("lib/../a.lua", "a = 1\n"));
    if (target_has_out) {
      EXPECT_TRUE(fs::is_empty(top / "real/out")) << "wrote where no message named";
    }
    const std::string deps = read_file(top / "out/b.d");
    EXPECT_EQ(deps.rfind("out/all_test.lua out/all_test.lua.eng out/all_test.lua.eu ", 0), 0u)
        << deps;
    EXPECT_NE(deps.find(": link/Lua/Lua.lua \\\n  link/a.lua \\\n"), std::string::npos) << deps;
  }
}

// The same project gives the same map bytes however its folder was
// reached: relative or absolute -C and -o, through a link to it or not.
TEST(LayoutTest, MapsDoNotDependOnHowTheFolderWasReached) {
  TempDir top;
  write_file(top / "real/src/Lua/Lua.lua", "return {\n  \"scripts/a.lua\",\n}\n");
  for (size_t i = 0; i < kEditionCount; ++i)
    write_file(top / ("real/src/scripts/a.lua" + suffix(i)), "a = 1\n");
  fs::create_directories(top / "real/out");
  fs::create_directory_symlink("real", top / "lnk");
  const std::string abs = fs::canonical(top.path()).string();
  const std::vector<std::vector<std::string>> ways = {
      {"-C", "real/src", "-o", "../out"},          {"-C", abs + "/real/src", "-o", "../out"},
      {"-C", "real/src", "-o", abs + "/real/out"}, {"-C", "lnk/src", "-o", "../out"},
      {"-C", "lnk/src", "-o", abs + "/lnk/out"},   {"-C", "lnk", "-C", "src", "-o", "../out"},
  };
  std::string first;
  for (const auto& way : ways) {
    std::vector<std::string> args = {"-q", "--source-map"};
    args.insert(args.end(), way.begin(), way.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(top.path(), args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string map = read_file(top / "real/out/all_test.lua.map");
    EXPECT_NE(map.find("\"sources\":[\"../src/scripts/a.lua\"]"), std::string::npos) << map;
    if (first.empty()) first = map;
    EXPECT_EQ(map, first);
  }
}

#endif  // _WIN32

}  // namespace
