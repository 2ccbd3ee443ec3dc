// A run that fails, or is stopped, must leave the earlier bundles exactly as
// they were and no file behind; a run that goes through replaces them whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "project.h"
#include "run_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<std::string> numbered(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = "s";  // built up in steps: g++ 12 warns wrongly on "s" + ...
    name.append(std::to_string(i)).append(".lua");
    names.push_back(name);
  }
  return names;
}

// A project of `count` scripts, and then the names of `extra`, with bundles
// of an earlier run in place.
struct Scripts : Project {
  explicit Scripts(int count, const std::vector<std::string>& extra = {}) : names(numbered(count)) {
    for (const std::string& name : names) script(name);
    names.insert(names.end(), extra.begin(), extra.end());
    list_names(names);
    old_bundles();
  }
  std::vector<std::string> names;
};

TEST(ReplaceTest, ConcurrentRunsNeverShowAMixedBundle) {
  Scripts p(300);
  RunResult first = run_tool(p.root);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::vector<std::string> complete;
  for (size_t b = 0; b < kEditionCount; ++b) complete.push_back(read_file(p / bundle_name(b)));
  for (size_t b = 0; b < kEditionCount; ++b) write_file(p / bundle_name(b), "old\n");

  std::vector<RunningTool> runs;
  for (int i = 0; i < 6; ++i) runs.push_back(start_tool(p.root));
  for (int look = 0; look < 200; ++look) {
    for (size_t b = 0; b < kEditionCount; ++b) {
      std::string seen;
      try {
        seen = read_file(p / bundle_name(b));
      } catch (const std::runtime_error&) {
#ifdef _WIN32
        continue;  // Windows may refuse to open a file while it is being replaced
#else
        throw;
#endif
      }
      ASSERT_TRUE(seen == "old\n" || seen == complete[b])
          << bundle_name(b) << " held " << seen.size() << " bytes";
    }
  }
  for (RunningTool& run : runs) {
    RunResult r = finish_tool(&run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  for (size_t b = 0; b < kEditionCount; ++b) EXPECT_EQ(read_file(p / bundle_name(b)), complete[b]);
  EXPECT_TRUE(temp_files(p.root).empty());
}

// Signals, file modes, links and resource limits are POSIX matters.
#ifndef _WIN32

void expect_unchanged(const std::map<std::string, std::string>& before, const Project& p) {
  EXPECT_EQ(p.snapshot(), before);
}

TEST(ReplaceTest, WriteFailingPartWayChangesNothing) {
  Scripts p(3);
  write_file(p / "s1.lua.eng", std::string(300000, 'x'));
  auto before = p.snapshot();
  RunOptions options;
  options.file_size_limit = 200000;
  RunResult r = run_tool(p.root, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eng: File too large\n");
  expect_unchanged(before, p);
}

TEST(ReplaceTest, StandardOutputThatCannotBeWrittenIsAFailure) {
  Scripts p(3);
  auto before = p.snapshot();
  RunOptions full;
  full.stdout_path = "/dev/full";
  RunResult r = run_tool(p.root, full);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: standard output: No space left on device\n");
  expect_unchanged(before, p);

  RunOptions pipe;
  pipe.stdout_broken_pipe = true;
  r = run_tool(p.root, pipe);
  EXPECT_EQ(r.signal, 0) << "died of SIGPIPE";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: standard output: Broken pipe\n");
  expect_unchanged(before, p);
}

// What a process is doing, as /proc shows it (Linux): asleep in a system
// call, its number and the path that call was given; or running, or ended.
struct SystemCall {
  enum class State { kRunning, kInCall, kEnded } state = State::kRunning;
  long number = -1;
  std::string path;  // the open's path, when the call is an open
  std::string seen;  // the line /proc gave
};

// The string at `address` in the process's memory, read from /proc, which
// lets a parent read its child's.
std::string string_at(int pid, uint64_t address) {
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return "";
  std::string text;
  char buf[256];
  // A piece at a time, never past the end of a page: the next one may not
  // be mapped.
  while (text.size() < 4096) {
    const uint64_t at = address + text.size();
    const size_t n = std::min<uint64_t>(sizeof buf, 4096 - at % 4096);
    const ssize_t got = pread(mem, buf, n, static_cast<off_t>(at));
    if (got <= 0) break;
    const char* end = std::find(buf, buf + got, '\0');
    text.append(buf, static_cast<size_t>(end - buf));
    if (end != buf + got) break;
  }
  close(mem);
  return text;
}

SystemCall system_call(int pid) {
  SystemCall call;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string stat;
  std::getline(std::ifstream(proc + "/stat"), stat);
  // The state follows the name, which is in parentheses and may hold any.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') {
    call.state = SystemCall::State::kEnded;
    return call;
  }
  std::getline(std::ifstream(proc + "/syscall"), call.seen);
  std::istringstream fields(call.seen);
  // "running" while it runs; otherwise the call's number and arguments.
  if (!(fields >> call.number)) return call;
  call.state = SystemCall::State::kInCall;
  std::vector<uint64_t> args;
  std::string arg;
  while (fields >> arg) args.push_back(std::stoull(arg, nullptr, 16));
  size_t path_arg = args.size();
  if (call.number == SYS_openat) path_arg = 1;
#ifdef SYS_open
  if (call.number == SYS_open) path_arg = 0;
#endif
  if (path_arg < args.size()) call.path = string_at(pid, args[path_arg]);
  return call;
}

// The run blocks opening a FIFO listed as a script, with its temporary
// bundles open, until the signal comes. Waited for until the tool is asleep
// in that open: a signal any sooner could find it anywhere on its way.
RunningTool start_blocked(const Scripts& p) {
  EXPECT_EQ(mkfifo((p / "fifo.lua").c_str(), 0644), 0);
  RunningTool tool = start_tool(p.root);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (SystemCall call;;) {
    call = system_call(tool.pid);
    if (call.state == SystemCall::State::kInCall && call.path == "fifo.lua") break;
    if (call.state == SystemCall::State::kEnded) {
      ADD_FAILURE() << "the tool ended before it blocked opening fifo.lua";
      return tool;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the tool did not block opening fifo.lua within 30 s; it was in \""
                    << call.seen << "\" (" << call.path << ")";
      return tool;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(temp_files(p.root).size(), 3u);
  return tool;
}

TEST(ReplaceTest, SignalRemovesTemporaryFilesAndEndsTheRunBySignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Scripts p(2, {"fifo.lua"});
    RunningTool tool = start_blocked(p);
    auto before = p.snapshot();
    for (const std::string& temp : temp_files(p.root)) before.erase(temp);
    kill(tool.pid, sig);
    RunResult r = finish_tool(&tool);
    EXPECT_EQ(r.signal, sig);
    expect_unchanged(before, p);
  }
}

TEST(ReplaceTest, LeftoverAfterKillNeitherBlocksNorChangesTheNextRun) {
  Scripts p(2, {"fifo.lua"});
  RunningTool tool = start_blocked(p);
  kill(tool.pid, SIGKILL);
  RunResult r = finish_tool(&tool);
  EXPECT_EQ(r.signal, SIGKILL);
  for (size_t i = 0; i < kEditionCount; ++i)
    EXPECT_EQ(read_file(p / bundle_name(i)), p.old_bundle(i));
  std::vector<std::string> left = temp_files(p.root);
  ASSERT_EQ(left.size(), 3u);
  for (const std::string& name : left)
    EXPECT_EQ(name.rfind("all_test.lua", 0), 0u) << name << " should tell what it is";

  fs::remove(p / "fifo.lua");
  p.script("fifo.lua");
  r = run_tool(p.root);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p / "all_test.lua"), p.bundle(0, p.names));
  EXPECT_EQ(temp_files(p.root), left) << "only the killed run's files are left";
}

// The last bundle cannot be put in place: the two already replaced must come
// back as they were.
TEST(ReplaceTest, BundlesAlreadyReplacedAreRolledBack) {
  Scripts p(2, {"fifo.lua"});
  p.script("fifo.lua");
  fs::remove(p / "fifo.lua");
  fs::remove(p / "all_test.lua.eu");
  write_file(p / "out/eu", "old eu\n");
  fs::create_symlink("out/eu", p / "all_test.lua.eu");
  ASSERT_EQ(mkfifo((p / "fifo.lua").c_str(), 0644), 0);

  RunningTool tool = start_tool(p.root);
  for (int i = 0; i < 500 && temp_files(p / "out").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Root passes permission checks, but not an immutable folder.
  const bool root = geteuid() == 0;
  const std::string out = p / "out";
  const std::string lock = root ? "chattr +i '" + out + "'" : "chmod 0555 '" + out + "'";
  const std::string unlock = root ? "chattr -i '" + out + "'" : "chmod 0755 '" + out + "'";
  const bool locked = std::system((lock + " 2>/dev/null").c_str()) == 0;
  write_file(p / "fifo.lua", "fed\n");  // lets the run go on to the end
  RunResult r = finish_tool(&tool);
  if (locked) {
    EXPECT_EQ(std::system(unlock.c_str()), 0);
  }
  if (!locked) GTEST_SKIP() << "cannot make a folder read-only here";

  EXPECT_EQ(r.exit_code, 1);
  // The temporary file the locked folder keeps is named: nothing is left
  // behind unsaid.
  const std::string reason = root ? "Operation not permitted" : "Permission denied";
  const std::vector<std::string> left = temp_files(p / "out");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(r.err, "lua_bundle: warning: all_test.lua.eu: \"out/" + left[0] +
                       "\" is left: " + reason + "\nlua_bundle: all_test.lua.eu: " + reason + "\n");
  EXPECT_EQ(read_file(p / "all_test.lua"), p.old_bundle(0));
  EXPECT_EQ(read_file(p / "all_test.lua.eng"), p.old_bundle(1));
  EXPECT_EQ(read_file(p / "out/eu"), "old eu\n");
  EXPECT_TRUE(temp_files(p.root).empty());
}

TEST(ReplaceTest, KeepsModesAndLinks) {
  Scripts p(1);
  chmod((p / "all_test.lua").c_str(), 0600);
  fs::remove(p / "all_test.lua.eng");
  // all_test.lua.eu is a link into another folder; the file there is replaced.
  fs::remove(p / "all_test.lua.eu");
  write_file(p / "out/real.eu", "old\n");
  chmod((p / "out/real.eu").c_str(), 0640);
  fs::create_symlink("out/real.eu", p / "all_test.lua.eu");
  RunOptions options;
  options.umask = 027;
  RunResult r = run_tool(p.root, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  auto mode = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  };
  EXPECT_EQ(mode(p / "all_test.lua") & 07777, 0600u);
  EXPECT_EQ(mode(p / "all_test.lua.eng") & 07777, 0640u) << "new bundle: 0666 less the umask";
  EXPECT_TRUE(S_ISLNK(mode(p / "all_test.lua.eu")));
  EXPECT_EQ(fs::read_symlink(p / "all_test.lua.eu"), "out/real.eu");
  EXPECT_EQ(mode(p / "out/real.eu") & 07777, 0640u);
  EXPECT_EQ(read_file(p / "out/real.eu"), p.bundle(2, p.names));
  EXPECT_TRUE(temp_files(p.root).empty());
  EXPECT_TRUE(temp_files(p / "out").empty());
}

TEST(ReplaceTest, DanglingLinkGetsItsFileCreated) {
  Scripts p(1);
  fs::remove(p / "all_test.lua");
  fs::create_directory(p / "gen");
  fs::create_symlink("gen/all.lua", p / "all_test.lua");
  RunResult r = run_tool(p.root);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p / "gen/all.lua"), p.bundle(0, p.names));
}

TEST(ReplaceTest, ReadOnlyBundleIsNotOverwrittenAsUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  Scripts p(1);
  chmod((p / "all_test.lua.eu").c_str(), 0444);
  auto before = p.snapshot();
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eu: Permission denied\n");
  expect_unchanged(before, p);
}

// A bundle its owner may write but not read is still written, swapped in
// or in place for its second link, and keeps its bits: the new bytes are
// read back from a copy the owner may read.
TEST(ReplaceTest, WriteOnlyBundleKeepsItsBitsAsUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place" : "swapped in");
    Scripts p(2);
    if (linked) fs::create_hard_link(p / "all_test.lua.eng", p / "second_link");
    for (size_t b = 0; b < kEditionCount; ++b) chmod((p / bundle_name(b)).c_str(), 0200);
    for (const char* mode : {"--keep-unchanged", "--source-map"}) {
      RunResult r = run(p.root, {mode});
      ASSERT_EQ(r.exit_code, 0) << mode << ": " << r.err;
      for (size_t b = 0; b < kEditionCount; ++b) {
        struct stat st {};
        ASSERT_EQ(stat((p / bundle_name(b)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0200u) << bundle_name(b);
        chmod((p / bundle_name(b)).c_str(), 0600);
        EXPECT_EQ(read_file(p / bundle_name(b)), p.bundle(b, p.names));
        chmod((p / bundle_name(b)).c_str(), 0200);
      }
    }
    if (linked) {
      EXPECT_TRUE(fs::equivalent(p / "all_test.lua.eng", p / "second_link"));
    }
  }
}

#endif  // _WIN32

}  // namespace
