// --wrap: the bytes of each mode, the modules --wrap=preload names, and
// bundles of ordinary modules that load in the real interpreters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

namespace fs = std::filesystem;

namespace {

// The bytes of one section under each mode.
TEST(WrapTest, EachModeFramesTheScriptSo) {
  const struct {
    std::vector<std::string> args;
    std::string open;  // the line after the start line
  } cases[] = {
      {{}, ""},
      {{"--wrap=none"}, ""},
      {{"--wrap=do"}, "do"},
      {{"--wrap=preload"}, "package.preload[\"lib.m\"] = function(...)"},
      {{"--wrap=preload", "--module-root=lib"}, "package.preload[\"m\"] = function(...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Project p;
    p.scripts({"lib/m.lua"});
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(p.root, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string close = c.open.empty() ? "" : "end";
    for (size_t i = 0; i < kEditionCount; ++i) {
      const std::string path = "lib/m.lua" + suffix(i);
      EXPECT_EQ(read_file(p / bundle_name(i)), "-- Start " + path + "\n" + c.open + "\n" +
                                                   p.edition("lib/m.lua", i) + "\n" + close +
                                                   "\n-- End\n\n");
    }
  }
}

// A module's name is its path as listed, the way require turns names into
// files: init.lua is its folder's module; an edition's suffix is no part
// of it. A path that gives none, or one that another listed script gives
// too, fails the run with both list lines named, and nothing changes.
TEST(WrapTest, ModulesAreNamedFromTheirPaths) {
  const struct {
    std::vector<std::string> names;
    std::string root;
    std::string opens_or_err;  // the module of the last name, or the message
  } cases[] = {
      {{"a/b/c.lua"}, "", "a.b.c"},
      {{"a/b/init.lua"}, "", "a.b"},
      {{"./src/../a/x-y_2.lua"}, "", "a.x-y_2"},
      {{"lib/pl/tablex.lua"}, "lib", "pl.tablex"},
      {{"lib/pl/init.lua"}, "./lib/", "pl"},
      {{"lib/init.lua"}, "", "lib"},
      {{"x.txt"},
       "",
       "lua_bundle: Lua/Lua.lua:2: \"x.txt\": gives no module name: a module's path ends in "
       ".lua\n"},
      {{"a.b/c.lua"},
       "",
       "lua_bundle: Lua/Lua.lua:2: \"a.b/c.lua\": gives no module name: \"a.b\" is not a part of "
       "one (letters, digits, _ and -)\n"},
      {{"src/x.lua"},
       "lib",
       "lua_bundle: Lua/Lua.lua:2: \"src/x.lua\": gives no module name: it is not in --module-root "
       "\"lib\"\n"},
      {{"pl.lua", "pl/init.lua"},
       "",
       "lua_bundle: Lua/Lua.lua:3: \"pl/init.lua\": module \"pl\" is also \"pl.lua\" "
       "(Lua/Lua.lua:2)\n"},
      {{"a.lua", "./a.lua"}, "", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    Project p;
    p.scripts(c.names);
    p.old_bundles();
    const auto before = p.snapshot();
    std::vector<std::string> args = {"-q", "--wrap=preload"};
    if (!c.root.empty()) args.push_back("--module-root=" + c.root);
    RunResult r = run(p.root, args);
    if (c.opens_or_err.rfind("lua_bundle: ", 0) == 0) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.opens_or_err);
      EXPECT_EQ(p.snapshot(), before);
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(read_file(p / "all_test.lua.eu")
                  .find("package.preload[\"" + c.opens_or_err + "\"] = function(...)\n-- " +
                        c.names.back() + ".eu\n"),
              std::string::npos)
        << read_file(p / "all_test.lua.eu");
  }
}

TEST(WrapTest, OptionsAreCheckedBeforeAnythingIsRead) {
  const std::string try_help = "Try 'lua_bundle --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--wrap=module"}, "lua_bundle: --wrap: 'module' is not none, do or preload\n"},
      {{"--wrap="}, "lua_bundle: option '--wrap' requires an argument\n"},
      {{"--module-root=lib"},
       "lua_bundle: --module-root names modules, which only --wrap=preload makes\n"},
      {{"--wrap=do", "--module-root=lib"},
       "lua_bundle: --module-root names modules, which only --wrap=preload makes\n"},
      {{"--locate", "all_test.lua:1", "--wrap=do"},
       "lua_bundle: cannot combine --locate and --wrap\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Project p;
    p.scripts({"a.lua"});
    const auto before = p.snapshot();
    RunResult r = run(p.root, c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.err + try_help);
    EXPECT_EQ(p.snapshot(), before);
  }
}

// What keeps a bundle from loading is warned of when --wrap asks for the
// checks, --wrap=none included; a run without --wrap says what it always
// said, and --strict makes the warnings fail the run.
TEST(WrapTest, WhatBreaksTheChunkIsWarnedOfWhenAsked) {
  Project p;
  p.script("m.lua", "local M = {}\nreturn M\n");
  p.script("main.lua", "print(1)\n");
  p.list_names({"m.lua", "main.lua"});
  p.old_bundles();
  const std::string ret =
      "m.lua:2: a top-level return here keeps the bundle from loading, as code follows at "
      "main.lua:1: only the last script may return (--wrap=preload makes each script a module)\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-q"}, 0, ""},
      {{"-q", "--wrap=preload"}, 0, ""},
      {{"-q", "--wrap=none"}, 0, "lua_bundle: warning: " + ret},
      {{"-q", "--wrap=none", "--strict"}, 1, "lua_bundle: warning: " + ret},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto before = p.snapshot();
    RunResult r = run(p.root, c.args);
    EXPECT_EQ(r.exit_code, c.status);
    // One line for each edition's bundle.
    std::string err;
    if (!c.err.empty()) {
      for (size_t i = 0; i < kEditionCount; ++i) {
        std::string line = c.err;
        for (const char* name : {"m.lua", "main.lua"}) {
          const size_t at = line.find(std::string(name) + ":");
          line.insert(at + std::string(name).size(), suffix(i));
        }
        err += line;
      }
    }
    if (c.status != 0) {
      err += "lua_bundle: --strict: 3 warnings taken as errors\n";
      EXPECT_EQ(p.snapshot(), before);
    }
    EXPECT_EQ(r.err, err);
  }
}

#ifndef _WIN32

// Copies Debian's Lua modules under `from` into the project as lib/...,
// each in three editions, and lists them; false when they are not there.
bool add_modules(Project* p, const std::string& from, const std::string& under,
                 std::vector<std::string>* names) {
  if (!fs::is_directory(from) && !fs::is_regular_file(from)) return false;
  std::vector<fs::path> files;
  if (fs::is_regular_file(from)) {
    files.push_back(from);
  } else {
    for (const auto& e : fs::recursive_directory_iterator(from))
      if (e.is_regular_file() && e.path().extension() == ".lua") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string rel =
        fs::is_regular_file(from) ? under : under + "/" + fs::relative(file, from).generic_string();
    const std::string bytes = read_file(file.string());
    for (size_t i = 0; i < kEditionCount; ++i) write_file(*p / ("lib/" + rel + suffix(i)), bytes);
    names->push_back("lib/" + rel);
  }
  return true;
}

// Ordinary modules, each ending in `return M`, bundled under
// --wrap=preload: every bundle loads in lua5.4 and luajit with nowhere to
// find modules but the bundle, and require finds each module in it.
TEST(WrapTest, DebiansModulesLoadFromEachBundle) {
  Project p;
  std::vector<std::string> names;
  if (!add_modules(&p, "/usr/share/lua/5.1/pl", "pl", &names) ||
      !add_modules(&p, "/usr/share/lua/5.1/dkjson.lua", "dkjson.lua", &names))
    GTEST_SKIP() << "no lua-penlight or lua-dkjson";
  p.list_names(names);
  RunResult r = run(p.root, {"-q", "--wrap=preload", "--module-root=lib"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Nothing needs lfs, which is not in the bundle.
  const std::string program =
      "package.path = '' package.cpath = '' dofile(arg[1]) "
      "local tablex = require('pl.tablex') assert(tablex.size({a = 1, b = 2}) == 2) "
      "local List = require('pl.List') assert(#List({1, 2, 3}):map(function(x) return x * 2 end) "
      "== 3) "
      "local stringx = require('pl.stringx') assert(stringx.strip('  x ') == 'x') "
      "local pretty = require('pl.pretty') assert(pretty.write({1}, '') == '{1}') "
      "local json = require('dkjson') assert(json.encode({1, 2}) == '[1,2]') "
      "assert(require('pl.utils') == require('pl.utils')) print('loaded')";
  write_file(p / "check.lua", program);
  int ran = 0;
  for (const char* lua : {"lua5.4", "luajit"}) {
    if (!have(lua)) continue;
    ++ran;
    for (size_t i = 0; i < kEditionCount; ++i) {
      SCOPED_TRACE(std::string(lua) + " " + bundle_name(i));
      int status = -1;
      const std::string out = run_shell(
          "cd '" + p.root + "' && " + lua + " check.lua " + bundle_name(i) + " 2>&1", &status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(out, "loaded\n");
    }
  }
  if (ran == 0) GTEST_SKIP() << "no lua5.4 or luajit";
}

// An error in a wrapped module goes through the filter to its script line.
// Under --wrap=preload nothing runs until something requires it.
TEST(WrapTest, ErrorsInAModuleNameItsScript) {
  if (!have("lua5.4")) GTEST_SKIP() << "no lua5.4";
  for (bool modules : {true, false}) {
    SCOPED_TRACE(modules ? "--wrap=preload" : "--wrap=do");
    Project p;
    // A module returns its table; a script of blocks hands it on in a global.
    p.script("m.lua", std::string(modules ? "local M = {}\n" : "M = {}\n") +
                          "function M.go()\n  error('boom')\nend\n" +
                          (modules ? "return M\n" : ""));
    p.script("main.lua", modules ? "require('m').go()\n" : "M.go()\n");
    p.list_names({"m.lua", "main.lua"});
    ASSERT_EQ(run(p.root, {"-q", modules ? "--wrap=preload" : "--wrap=do"}).exit_code, 0);
    const std::string lua =
        modules ? "lua5.4 -e \"dofile('all_test.lua') require('main')\"" : "lua5.4 all_test.lua";
    int status = -1;
    const std::string out = run_shell(
        "cd '" + p.root + "' && " + lua + " 2>&1 | '" + LUA_BUNDLE_EXE + "' --locate -", &status);
    EXPECT_NE(out.find("lua5.4: m.lua:3: boom"), std::string::npos) << out;
    EXPECT_NE(out.find("\tm.lua:3: in "), std::string::npos) << out;
    EXPECT_NE(out.find("\tmain.lua:1: in "), std::string::npos) << out;
  }
}

// A local in each of 300 scripts passes Lua's 200 in one function: the
// plain bundle does not load, the one wrapped in blocks does.
TEST(WrapTest, ManyScriptsWithLocalsLoadInBlocks) {
  Project p;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // Built up in steps: g++ 12 warns wrongly on a literal + a string.
    const std::string n = std::to_string(i);
    names.push_back(std::string("s").append(n).append(".lua"));
    p.script(names.back(), std::string("local v").append(n).append(" = ").append(n).append("\n"));
  }
  p.list_names(names);
  int ran = 0;
  for (const char* lua : {"lua5.4", "luajit"}) {
    if (!have(lua)) continue;
    ++ran;
    SCOPED_TRACE(lua);
    for (bool wrapped : {false, true}) {
      ASSERT_EQ(run(p.root, {"-q", wrapped ? "--wrap=do" : "--wrap=none"}).exit_code, 0);
      int status = -1;
      const std::string out =
          run_shell("cd '" + p.root + "' && " + lua + " all_test.lua 2>&1", &status);
      EXPECT_EQ(status == 0, wrapped) << out;
      if (!wrapped) {
        EXPECT_TRUE(out.find("too many local variables") != std::string::npos ||
                    out.find("more than 200 local variables") != std::string::npos)
            << out;
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "no lua5.4 or luajit";
}

#endif  // _WIN32

}  // namespace
