// What only Windows does to a run: names that open devices, readers that
// lock a bundle against replacement, paths longer than MAX_PATH, "\\?\"
// folders, and standard streams that are not byte pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

std::wstring wide(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).make_preferred().wstring();
}

// "aux.lua" is the serial port in every folder, "con.lua" the console: were
// they opened, a run could wait for ever or bundle what a device gives.
TEST(WindowsTest, DeviceNamesAreNotScripts) {
  for (const std::string name : {"aux.lua", "CON.lua", "sub/com1.lua", "nul.lua", "Lpt9.lua"}) {
    Project p;
    p.scripts({"a.lua"});
    p.list_names({"a.lua", name});
    p.old_bundles();
    const auto before = p.snapshot();
    const RunResult r = run(p.root, {"-q"});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.err, "lua_bundle: Lua/Lua.lua:3: \"" + name + "\": Not a regular file\n") << name;
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(p.snapshot(), before) << name;
  }
}

// A reader that holds a bundle without sharing it for deletion blocks its
// replacement. That is found before any bundle is replaced: the run fails
// whole, naming the bundle, and every output stays as it was.
TEST(WindowsTest, BundleHeldByAReaderFailsTheRunBeforeAnyIsReplaced) {
  Project p;
  p.scripts({"a.lua", "b.lua"});
  ASSERT_EQ(run(p.root, {"-q"}).exit_code, 0);
  p.script("b.lua", "print('changed')\n");
  const auto before = p.snapshot();
  HANDLE reader = CreateFileW(wide(p / "all_test.lua.eng").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  RunResult r = run(p.root, {"-q"});
  CloseHandle(reader);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eng: in use by another process\n");
  EXPECT_EQ(p.snapshot(), before);
  EXPECT_TRUE(temp_files(p.root).empty());
  // Once the reader has gone, the same run goes through.
  r = run(p.root, {"-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p / "all_test.lua.eng"), p.bundle(1, {"a.lua", "b.lua"}));
}

// Folders deeper than MAX_PATH (260) are reached as any other.
TEST(WindowsTest, PathsLongerThanMaxPath) {
  Project p;
  std::string deep;
  while ((p.root + "/" + deep).size() < 300) deep += std::string(40, 'd') + "/";
  deep += "x";
  fs::create_directories(wide(p / deep));
  p.scripts({"a.lua"});
  fs::rename(wide(p / "Lua"), wide(p / deep + "/Lua"));
  for (size_t i = 0; i < kEditionCount; ++i)
    fs::rename(wide(p / ("a.lua" + suffix(i))), wide(p / deep + "/a.lua" + suffix(i)));
  RunResult r = run(p.root, {"-q", "-C", deep});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p / deep + "/all_test.lua.eu"), p.bundle(2, {"a.lua"}));
  r = run(p.root, {"-C", deep, "--locate", "all_test.lua.eu:3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, deep + "/a.lua.eu:1\n");
}

// A "\\?\" folder takes no '/', so paths are joined to it with '\'.
TEST(WindowsTest, VerbatimFolderIsJoinedWithBackslashes) {
  Project p;
  p.scripts({"a.lua"});
  fs::create_directories(wide(p / "out/here"));
  const std::string verbatim = "\\\\?\\" + fs::path(wide(p.root)).string();
  RunResult r = run(p.dir.path(), {"-q", "-C", verbatim, "-o", "out/here"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p / "out/here/all_test.lua"), p.bundle(0, {"a.lua"}));
  r = run(p.dir.path(), {"-C", verbatim, "--locate", "out/here/all_test.lua:3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, verbatim + "\\a.lua:1\n");
}

// The --locate filter passes the bytes it was given, CR LF and bare LF
// alike, rewriting only the places.
TEST(WindowsTest, LocateFilterKeepsLineEndsAsTheyCame) {
  Project p;
  p.scripts({"a.lua"});
  ASSERT_EQ(run(p.root, {"-q"}).exit_code, 0);
  RunOptions filter;
  filter.args = {"--locate", "-"};
  filter.stdin_text = "x\r\nlua: all_test.lua:3: boom\r\n\nend";
  filter.stdout_path = p.dir / "filtered";
  const RunResult r = run_tool(p.root, filter);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p.dir / "filtered"), "x\r\nlua: a.lua:1: boom\r\n\nend");
}

#endif  // _WIN32

}  // namespace
