// Runs in hostile surroundings: closed standard streams, links into /proc,
// endless scripts, other users' bundles, hard links, folders the user may not
// write. Each must end with the bundles whole and their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNames = {"a.lua", "b.lua"};

// Two scripts and the bundles of an earlier run.
struct TwoScripts : Project {
  TwoScripts() {
    scripts(kNames);
    old_bundles();
  }
};

TEST(FaultTest, ControlBytesInMessagesAreEscapedButEchoedRaw) {
  TwoScripts p;
  write_file(p / "Lua/Lua.lua", "{\"a.lua\", \"\x1b[31mred\x7f.lua\"}\n");
  auto before = p.snapshot();
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "a.lua \n\x1b[31mred\x7f.lua \n");
  EXPECT_EQ(r.err,
            "lua_bundle: Lua/Lua.lua:1: \"\\x1b[31mred\\x7f.lua\": No such file or directory\n");
  EXPECT_EQ(p.snapshot(), before);
}

#ifndef _WIN32

TEST(FaultTest, MessageComesAfterTheEchoOnASharedStream) {
  TwoScripts p;
  fs::remove(p / "b.lua.eu");
  RunOptions shared;
  shared.stderr_to_stdout = true;
  RunResult r = run_tool(p.root, shared);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "a.lua \nb.lua \nlua_bundle: Lua/Lua.lua:3: \"b.lua.eu\": No such file or directory\n");
}

// No file of the tool's may take the place of a closed standard stream, and
// an echo into a closed stream is a failure.
TEST(FaultTest, ClosedStandardStreams) {
  const struct {
    std::vector<int> closed;
    int status;
    const char* err;
  } cases[] = {
      {{1}, 1, "lua_bundle: standard output: Bad file descriptor\n"},
      {{0, 1}, 1, "lua_bundle: standard output: Bad file descriptor\n"},
      {{1, 2}, 1, ""},
      {{0}, 0, ""},
      {{2}, 0, ""},
  };
  const bool wrapped = std::getenv("LUA_BUNDLE_TEST_WRAPPER") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed));
    // A wrapper such as valgrind needs standard error for itself.
    if (wrapped && c.closed.back() == 2) continue;
    TwoScripts p;
    auto before = p.snapshot();
    RunOptions options;
    options.closed = c.closed;
    RunResult r = run_tool(p.root, options);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(p.snapshot(), before);
    } else {
      for (size_t i = 0; i < kEditionCount; ++i)
        EXPECT_EQ(read_file(p / bundle_name(i)), p.bundle(i, kNames));
    }
  }
}

TEST(FaultTest, LinksIntoProcEndWithAMessage) {
  const struct {
    const char* target;
    const char* err;
  } cases[] = {
      {"/proc/self/cwd", "lua_bundle: all_test.lua.eng: Is a directory\n"},
      {"/proc/self/exe", "lua_bundle: all_test.lua.eng: Text file busy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    TwoScripts p;
    fs::remove(p / "all_test.lua.eng");
    fs::create_symlink(c.target, p / "all_test.lua.eng");
    auto before = p.snapshot();
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult r = run_tool(p.root, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(p.snapshot(), before);
  }
}

// A script with no end is copied through a fixed buffer until the bundle
// reaches its size limit, `limit` bytes; the run's peak resident memory in
// KiB.
long endless_script_run(long limit) {
  SCOPED_TRACE(std::to_string(limit >> 20) + " MiB");
  TwoScripts p;
  write_file(p / "Lua/Lua.lua", "return {\n  \"a.lua\",\n  \"/dev/zero\",\n}\n");
  auto before = p.snapshot();
  RunOptions options;
  options.file_size_limit = limit;
  RunResult r = run_tool(p.root, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua: File too large\n");
  EXPECT_EQ(p.snapshot(), before);
  return r.peak_kib;
}

// Memory does not grow with what is copied: 64 MiB take no more than 4 MiB.
TEST(FaultTest, EndlessScriptEndsOnTheFileSizeLimitWithLittleMemory) {
  const long few = endless_script_run(4L << 20);
  const long many = endless_script_run(64L << 20);
  if (memory_is_measured()) {
    EXPECT_LE(many, few + kPeakNoiseKib)
        << "peak resident memory in KiB, copying 64 MiB and 4 MiB: " << many << " and " << few;
  }
}

// A second hard link must see the new bytes: the bundle is rewritten in
// place, keeping its inode.
TEST(FaultTest, HardLinkedBundleIsWrittenInPlace) {
  TwoScripts p;
  fs::create_hard_link(p / "all_test.lua", p / "other_name.lua");
  struct stat before;
  ASSERT_EQ(stat((p / "all_test.lua").c_str(), &before), 0);
  RunResult r = run_tool(p.root);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat after;
  ASSERT_EQ(stat((p / "all_test.lua").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(p / "other_name.lua"), p.bundle(0, kNames));
  for (size_t i = 0; i < kEditionCount; ++i)
    EXPECT_EQ(read_file(p / bundle_name(i)), p.bundle(i, kNames));
  EXPECT_TRUE(temp_files(p.root).empty());
}

// A root run over a user's checkout must leave the user's bundles the
// user's, with the same mode and attributes, and never set-user-ID.
TEST(FaultTest, RunKeepsOwnerGroupModeAndAttributesAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  TwoScripts p;
  const std::string plain = p / "all_test.lua", eng = p / "all_test.lua.eng";
  ASSERT_EQ(chown(plain.c_str(), kOtherUser, kOtherUser + 1), 0);
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
  const bool xattrs = setxattr(plain.c_str(), "user.note", "kept", 4, 0) == 0;
  ASSERT_EQ(chown(eng.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod(eng.c_str(), 06755), 0);

  RunResult r = run_tool(p.root);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kOtherUser));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kOtherUser + 1));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (xattrs) {
    char value[16] = {};
    EXPECT_EQ(getxattr(plain.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  ASSERT_EQ(stat(eng.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kOtherUser));
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-user-ID and set-group-ID are dropped";
  for (size_t i = 0; i < kEditionCount; ++i)
    EXPECT_EQ(read_file(p / bundle_name(i)), p.bundle(i, kNames));
  EXPECT_TRUE(temp_files(p.root).empty());
}

// The user may write the bundles but not their folder: the new bytes are
// staged in TMPDIR and copied in.
TEST(FaultTest, BundlesInAFolderTheUserMayNotWriteAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!have("setpriv")) GTEST_SKIP() << "no setpriv";
  if (std::getenv("LUA_BUNDLE_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "setpriv runs the tool";
  TwoScripts p;
  TempDir staging;
  ASSERT_EQ(chown(staging.path().c_str(), kOtherUser, kOtherUser), 0);
  for (size_t i = 0; i < kEditionCount; ++i)
    ASSERT_EQ(chown((p / bundle_name(i)).c_str(), kOtherUser, kOtherUser), 0);
  // root's folder, which the other user may enter and read but not write.
  ASSERT_EQ(chmod(p.root.c_str(), 0755), 0);
  RunOptions options;
  options.user = kOtherUser;
  options.tmpdir = staging.path();
  RunResult r = run_tool(p.root, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (size_t i = 0; i < kEditionCount; ++i)
    EXPECT_EQ(read_file(p / bundle_name(i)), p.bundle(i, kNames));
  EXPECT_TRUE(fs::is_empty(staging.path()));

  // A bundle that does not exist yet cannot be made there: the folder is
  // named as the culprit.
  fs::remove(p / "all_test.lua.eu");
  auto before = p.snapshot();
  r = run_tool(p.root, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eu: directory \".\": Permission denied\n");
  EXPECT_EQ(p.snapshot(), before);
}

std::string numbered(int i) {
  std::string name = "s";  // built up in steps: g++ 12 warns wrongly on "s" + ...
  name += std::to_string(i);
  name += ".lua";
  return name;
}

// Names are read ahead, but never past one that is refused: a FIFO listed
// after it would block the run if it were opened.
TEST(FaultTest, NothingAfterARefusedNameIsOpened) {
  for (const char* refused : {"\"line\nbreak\"", "\"unterminated"}) {
    SCOPED_TRACE(refused);
    TwoScripts p;
    ASSERT_EQ(mkfifo((p / "fifo.lua").c_str(), 0644), 0);
    write_file(p / "Lua/Lua.lua", std::string("{\"a.lua\", ") + refused +
                                      (refused[1] == 'u' ? " fifo.lua\n}\n" : ", \"fifo.lua\"}\n"));
    auto before = p.snapshot();
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult r = run_tool(p.root, options);
    EXPECT_FALSE(r.timed_out) << "a name after the refused one was opened";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "a.lua \n");
    EXPECT_EQ(p.snapshot(), before);
  }
}

// Where io_uring is refused, its set-up or only its submissions, scripts
// are read one by one instead: the same bytes, echo, messages and statuses,
// without a word about it.
TEST(FaultTest, RefusedIoUringFallsBackWithoutAWord) {
  const std::string big(300 * 1024 + 5, 'b');
  auto project = [&](const TempDir& dir) {
    std::string list = "return {\n";
    for (int i = 0; i < 80; ++i) {
      const std::string name = numbered(i);
      list += "  \"" + name + "\",\n";
      for (size_t e = 0; e < kEditionCount; ++e)
        write_file(dir / (name + suffix(e)), i == 49   ? big + suffix(e)
                                             : i == 44 ? ""
                                                       : name + suffix(e));
    }
    write_file(dir / "Lua/Lua.lua", list + "}\n");
  };
  std::string expected;
  for (int i = 0; i < 80; ++i) {
    const std::string name = numbered(i);
    expected += section(name, i == 49 ? big : i == 44 ? "" : name);
  }
  for (RunOptions::Refuse what : {RunOptions::Refuse::kSetup, RunOptions::Refuse::kSubmissions}) {
    SCOPED_TRACE(what == RunOptions::Refuse::kSetup ? "setup refused" : "submissions refused");
    TempDir plain, refused;
    project(plain);
    project(refused);
    RunOptions deny;
    deny.refuse_io_uring = what;
    RunResult a = run_tool(plain.path()), b = run_tool(refused.path(), deny);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, "");
    for (size_t e = 0; e < kEditionCount; ++e)
      EXPECT_EQ(read_file(refused / bundle_name(e)), read_file(plain / bundle_name(e)));
    EXPECT_EQ(read_file(plain / "all_test.lua"), expected);

    // A failure in the middle of a plan stops at the same name either way.
    for (const TempDir* dir : {&plain, &refused}) {
      fs::remove(*dir / "s51.lua.eng");
      write_file(*dir / "Lua/Lua.lua", read_file(*dir / "Lua/Lua.lua") + "\"never\"");
    }
    a = run_tool(plain.path());
    b = run_tool(refused.path(), deny);
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(a.err, "lua_bundle: Lua/Lua.lua:53: \"s51.lua.eng\": No such file or directory\n");
    EXPECT_EQ(b.exit_code, a.exit_code);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
  }
}

#endif  // _WIN32

}  // namespace
