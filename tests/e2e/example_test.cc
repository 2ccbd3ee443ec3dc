// The shipped example, run in a copy of its folder, must give the checked-in
// bundles and echo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_tool.h"

namespace fs = std::filesystem;

TEST(ExampleTest, GivesTheCheckedInBundles) {
  const fs::path example = LUA_BUNDLE_EXAMPLE_DIR;
  TempDir dir;
  fs::copy(example, dir.path(), fs::copy_options::recursive);
  // The checked-in results leave the copy before the run, so the tool works on a folder without
  // them; the comparisons below read them from the original folder.
  fs::remove_all(dir / "expected");
  RunResult r = run_tool(dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file((example / "expected/stdout").string()));
  // A bundle that differs does not end the loop, so one run reports each differing bundle by name.
  for (const char* bundle : {"all_test.lua", "all_test.lua.eng", "all_test.lua.eu"})
    EXPECT_EQ(read_file(dir / bundle), read_file((example / "expected" / bundle).string()))
        << bundle;
}

#ifndef _WIN32

// Each bundle of the example is a program the real interpreter runs.
TEST(ExampleTest, BundlesRunUnderLua) {
  if (!have("lua5.4")) GTEST_SKIP() << "no lua5.4";
  const struct {
    const char* bundle;
    // Exact output, final newline included. The bytes C3 BC are the UTF-8 form of u with an
    // umlaut.
    const char* prints;
  } cases[] = {
      {"all_test.lua", "== Main menu ==\nNi hao, player (zh)\n"},
      {"all_test.lua.eng", "== Main menu ==\nHello, player (en)\n"},
      {"all_test.lua.eu", "== Hauptmen\xC3\xBC ==\nHallo, Spieler (de)\n"},
  };
  TempDir dir;
  fs::copy(LUA_BUNDLE_EXAMPLE_DIR, dir.path(), fs::copy_options::recursive);
  fs::remove_all(dir / "expected");
  // Fatal, since without fresh bundles the interpreter runs below would prove nothing.
  ASSERT_EQ(run_tool(dir.path()).exit_code, 0);
  for (const auto& c : cases) {
    int status = -1;
    // Standard error is merged in, so a Lua error message shows up in the failed comparison.
    const std::string out =
        run_shell("cd '" + dir.path() + "' && lua5.4 " + c.bundle + " 2>&1", &status);
    EXPECT_EQ(status, 0) << c.bundle;
    EXPECT_EQ(out, c.prints) << c.bundle;
  }
}

#endif  // _WIN32
