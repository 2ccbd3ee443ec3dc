// A run that fails, or is stopped, must leave the earlier bundles exactly as
// they were and no file behind; a run that goes through replaces them whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A project of `count` scripts with bundles of an earlier run in place.
struct Project {
  TempDir dir;
  // `extra` is list text placed after the numbered names, so what it names comes last in the list;
  // its files are left to the test to make.
  explicit Project(int count, const std::string& extra = "") {
    std::string list = "return {\n";
    for (int i = 0; i < count; ++i) {
      std::string name = "s";
      name.append(std::to_string(i)).append(".lua");
      list += "  \"" + name + "\",\n";
      // Each edition prints its own file name, so a script bundled into the wrong edition shows up
      // in the bytes.
      for (const char* suffix : kSuffixes)
        write_file(dir / (name + suffix), "print('" + name + suffix + "')\n");
    }
    write_file(dir / "Lua/Lua.lua", list + extra + "}\n");
    for (const char* bundle : kBundles)
      write_file(dir / bundle, std::string("old ") + bundle + "\n");
  }
};

// One run alone gives the finished bytes. The bundles are then reset and six runs race over the
// same folder while the test keeps reading: each look must find the reset text or the finished
// bytes, whole.
TEST(ReplaceTest, ConcurrentRunsNeverShowAMixedBundle) {
  Project p(300);
  RunResult first = run_tool(p.dir.path());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::vector<std::string> complete;
  for (const char* bundle : kBundles) complete.push_back(read_file(p.dir / bundle));
  // Without this reset the old and new bytes would be equal and the looks below would prove
  // nothing.
  for (const char* bundle : kBundles) write_file(p.dir / bundle, "old\n");

  std::vector<RunningTool> runs;
  for (int i = 0; i < 6; ++i) runs.push_back(start_tool(p.dir.path()));
  for (int look = 0; look < 200; ++look) {
    for (int b = 0; b < 3; ++b) {
      std::string seen;
      try {
        seen = read_file(p.dir / kBundles[b]);
      } catch (const std::runtime_error&) {
#ifdef _WIN32
        continue;  // Windows may refuse to open a file while it is being replaced
#else
        // Elsewhere a bundle must be readable at every look, even in the middle of being replaced.
        throw;
#endif
      }
      ASSERT_TRUE(seen == "old\n" || seen == complete[static_cast<size_t>(b)])
          << kBundles[b] << " held " << seen.size() << " bytes";
    }
  }
  for (RunningTool& run : runs) {
    RunResult r = finish_tool(&run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  for (int b = 0; b < 3; ++b)
    EXPECT_EQ(read_file(p.dir / kBundles[b]), complete[static_cast<size_t>(b)]);
  EXPECT_TRUE(temp_files(p.dir.path()).empty());
}

// Signals, file modes, links and resource limits are POSIX matters.
#ifndef _WIN32

void expect_unchanged(const std::map<std::string, std::string>& before, const Project& p) {
  // Compares the whole folder, so a file added or missing fails as well as one whose bytes differ.
  EXPECT_EQ(snapshot(p.dir.path()), before);
}

TEST(ReplaceTest, WriteFailingPartWayChangesNothing) {
  Project p(3);
  // Only the .eng bundle outgrows the limit: its 300000-byte script passes 200000, while the other
  // two bundles stay tiny. That is why the message can be expected to name this one.
  write_file(p.dir / "s1.lua.eng", std::string(300000, 'x'));
  auto before = snapshot(p.dir.path());
  RunOptions options;
  options.file_size_limit = 200000;
  RunResult r = run_tool(p.dir.path(), options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eng: File too large\n");
  expect_unchanged(before, p);
}

TEST(ReplaceTest, StandardOutputThatCannotBeWrittenIsAFailure) {
  Project p(3);
  auto before = snapshot(p.dir.path());
  RunOptions full;
  // Every write to this device fails with ENOSPC, as on a full disk.
  full.stdout_path = "/dev/full";
  RunResult r = run_tool(p.dir.path(), full);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: standard output: No space left on device\n");
  expect_unchanged(before, p);

  RunOptions pipe;
  pipe.stdout_broken_pipe = true;
  r = run_tool(p.dir.path(), pipe);
  // Signal 0 means the run ended by itself: it has to see the failed write as an error instead of
  // being killed by it.
  EXPECT_EQ(r.signal, 0) << "died of SIGPIPE";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: standard output: Broken pipe\n");
  expect_unchanged(before, p);
}

// The run blocks opening a FIFO listed as a script, with its temporary
// bundles open, until the signal comes.
RunningTool start_blocked(const Project& p) {
  // The checks in this helper are EXPECT, since a failing ASSERT returns without a value and
  // cannot be used in a function that returns one.
  EXPECT_EQ(mkfifo((p.dir / "fifo.lua").c_str(), 0644), 0);
  RunningTool tool = start_tool(p.dir.path());
  // Waits at most 500 times 10 ms, about 5 seconds, for the three temporary bundles.
  for (int i = 0; i < 500 && temp_files(p.dir.path()).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(temp_files(p.dir.path()).size(), 3u);
  // Leaves the run time to get from making its temporary files to opening the FIFO.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return tool;
}

TEST(ReplaceTest, SignalRemovesTemporaryFilesAndEndsTheRunBySignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Project p(2, "  \"fifo.lua\",\n");
    RunningTool tool = start_blocked(p);
    auto before = snapshot(p.dir.path());
    // The snapshot was taken with the temporary bundles present; with their names taken out it is
    // the folder as the signalled run must leave it.
    for (const std::string& temp : temp_files(p.dir.path())) before.erase(temp);
    kill(tool.pid, sig);
    RunResult r = finish_tool(&tool);
    // The run must end by the signal itself, not by an exit code, so that its parent can tell it
    // was interrupted.
    EXPECT_EQ(r.signal, sig);
    expect_unchanged(before, p);
  }
}

TEST(ReplaceTest, LeftoverAfterKillNeitherBlocksNorChangesTheNextRun) {
  Project p(2, "  \"fifo.lua\",\n");
  RunningTool tool = start_blocked(p);
  // SIGKILL cannot be caught, so the run has no chance to clean up and its three temporary files
  // stay.
  kill(tool.pid, SIGKILL);
  RunResult r = finish_tool(&tool);
  EXPECT_EQ(r.signal, SIGKILL);
  for (const char* bundle : kBundles)
    EXPECT_EQ(read_file(p.dir / bundle), std::string("old ") + bundle + "\n");
  std::vector<std::string> left = temp_files(p.dir.path());
  ASSERT_EQ(left.size(), 3u);
  for (const std::string& name : left)
    EXPECT_EQ(name.rfind("all_test.lua", 0), 0u) << name << " should tell what it is";

  // The FIFO goes first: its reader is dead, and opening it for writing would wait for another.
  // Empty regular files take its place so that the next run can finish.
  fs::remove(p.dir / "fifo.lua");
  for (const char* suffix : kSuffixes) write_file(p.dir / (std::string("fifo.lua") + suffix), "");
  r = run_tool(p.dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A frame is the start line and a blank line, the script's bytes, two line breaks, then the end
  // line and a blank line. The empty fifo.lua therefore shows four line breaks in a row between
  // its start and end lines.
  EXPECT_EQ(read_file(p.dir / "all_test.lua"),
            "-- Start s0.lua\n\nprint('s0.lua')\n\n\n-- End\n\n"
            "-- Start s1.lua\n\nprint('s1.lua')\n\n\n-- End\n\n"
            "-- Start fifo.lua\n\n\n\n-- End\n\n");
  EXPECT_EQ(temp_files(p.dir.path()), left) << "only the killed run's files are left";
}

// The last bundle cannot be put in place: the two already replaced must come
// back as they were.
TEST(ReplaceTest, BundlesAlreadyReplacedAreRolledBack) {
  Project p(2, "  \"fifo.lua\",\n");
  // Only the plain edition is a FIFO, so the run waits in one place and a single write releases
  // it.
  for (const char* suffix : {".eng", ".eu"})
    write_file(p.dir / (std::string("fifo.lua") + suffix), "");
  fs::remove(p.dir / "all_test.lua.eu");
  write_file(p.dir / "out/eu", "old eu\n");
  // Through this link the last bundle belongs in out/, a folder that can be locked without
  // touching the other two bundles.
  fs::create_symlink("out/eu", p.dir / "all_test.lua.eu");
  ASSERT_EQ(mkfifo((p.dir / "fifo.lua").c_str(), 0644), 0);

  RunningTool tool = start_tool(p.dir.path());
  // The lock has to wait for the temporary file in out/: locked earlier, the folder would refuse
  // that file and the run would fail before replacing anything.
  for (int i = 0; i < 500 && temp_files(p.dir / "out").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Root passes permission checks, but not an immutable folder.
  const bool root = geteuid() == 0;
  const std::string out = p.dir / "out";
  const std::string lock = root ? "chattr +i '" + out + "'" : "chmod 0555 '" + out + "'";
  const std::string unlock = root ? "chattr -i '" + out + "'" : "chmod 0755 '" + out + "'";
  const bool locked = std::system((lock + " 2>/dev/null").c_str()) == 0;
  // Needed even when the lock failed, as the run would otherwise never end.
  write_file(p.dir / "fifo.lua", "fed\n");  // lets the run go on to the end
  RunResult r = finish_tool(&tool);
  if (locked) {
    EXPECT_EQ(std::system(unlock.c_str()), 0);
  }
  // Skips only after the run has ended and the folder is unlocked, so neither outlives the test.
  if (!locked) GTEST_SKIP() << "cannot make a folder read-only here";

  EXPECT_EQ(r.exit_code, 1);
  // An immutable folder answers EPERM, one without write permission EACCES, hence the two
  // messages.
  EXPECT_EQ(r.err, root ? "lua_bundle: all_test.lua.eu: Operation not permitted\n"
                        : "lua_bundle: all_test.lua.eu: Permission denied\n");
  EXPECT_EQ(read_file(p.dir / "all_test.lua"), "old all_test.lua\n");
  EXPECT_EQ(read_file(p.dir / "all_test.lua.eng"), "old all_test.lua.eng\n");
  EXPECT_EQ(read_file(p.dir / "out/eu"), "old eu\n");
  EXPECT_TRUE(temp_files(p.dir.path()).empty());
}

// Covers three cases in one run: a bundle with a mode of its own, one that does not exist yet, and
// one reached through a link.
TEST(ReplaceTest, KeepsModesAndLinks) {
  Project p(1);
  chmod((p.dir / "all_test.lua").c_str(), 0600);
  fs::remove(p.dir / "all_test.lua.eng");
  // all_test.lua.eu is a link into another folder; the file there is replaced.
  fs::remove(p.dir / "all_test.lua.eu");
  write_file(p.dir / "out/real.eu", "old\n");
  chmod((p.dir / "out/real.eu").c_str(), 0640);
  fs::create_symlink("out/real.eu", p.dir / "all_test.lua.eu");
  RunOptions options;
  // A new file gets 0666 without the bits of 027, which is 0640; the 0600 set above differs from
  // that, so a mode that was not carried over would show.
  options.umask = 027;
  RunResult r = run_tool(p.dir.path(), options);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  auto mode = [](const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, where stat would report the file it points to.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  };
  EXPECT_EQ(mode(p.dir / "all_test.lua") & 07777, 0600u);
  EXPECT_EQ(mode(p.dir / "all_test.lua.eng") & 07777, 0640u) << "new bundle: 0666 less the umask";
  EXPECT_TRUE(S_ISLNK(mode(p.dir / "all_test.lua.eu")));
  EXPECT_EQ(fs::read_symlink(p.dir / "all_test.lua.eu"), "out/real.eu");
  EXPECT_EQ(mode(p.dir / "out/real.eu") & 07777, 0640u);
  EXPECT_EQ(read_file(p.dir / "out/real.eu"),
            "-- Start s0.lua.eu\n\nprint('s0.lua.eu')\n\n\n-- End\n\n");
  EXPECT_TRUE(temp_files(p.dir.path()).empty());
  EXPECT_TRUE(temp_files(p.dir / "out").empty());
}

TEST(ReplaceTest, DanglingLinkGetsItsFileCreated) {
  Project p(1);
  fs::remove(p.dir / "all_test.lua");
  // The folder exists but gen/all.lua does not, so the link points at nothing until the run
  // creates the file there.
  fs::create_directory(p.dir / "gen");
  fs::create_symlink("gen/all.lua", p.dir / "all_test.lua");
  RunResult r = run_tool(p.dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p.dir / "gen/all.lua"), "-- Start s0.lua\n\nprint('s0.lua')\n\n\n-- End\n\n");
}

TEST(ReplaceTest, ReadOnlyBundleIsNotOverwritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  Project p(1);
  // Replacing a file by a rename needs write permission on its folder only, so the file's own mode
  // has to be respected for this run to fail.
  chmod((p.dir / "all_test.lua.eu").c_str(), 0444);
  auto before = snapshot(p.dir.path());
  RunResult r = run_tool(p.dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eu: Permission denied\n");
  expect_unchanged(before, p);
}

#endif  // _WIN32

}  // namespace
