// The shipped example, run in a copy of its folder, must give the checked-in
// bundles and echo.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace fs = std::filesystem;

TEST(ExampleTest, GivesTheCheckedInBundles) {
  const fs::path example = LUA_BUNDLE_EXAMPLE_DIR;
  TempDir dir;
  fs::copy(example, dir.path(), fs::copy_options::recursive);
  fs::remove_all(dir / "expected");
  RunResult r = run_tool(dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file((example / "expected/stdout").string()));
  for (const char* bundle : {"all_test.lua", "all_test.lua.eng", "all_test.lua.eu"})
    EXPECT_EQ(read_file(dir / bundle), read_file((example / "expected" / bundle).string()))
        << bundle;
}
