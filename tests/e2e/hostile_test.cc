// Runs under attack and under faults: temporary files watched by another
// user, links planted in shared folders, pipes that block, concurrent runs
// over one file, a full disk, too little memory, io_uring refused half-way.
// Each must end private and whole: nothing changed or left behind, a
// message, the right status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "project.h"
#include "run_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// Temporary files are made 0600 at most and only then given their bundle's
// bits, so that no other user can open one while it is wider: the modes
// the system calls ask for, read with strace, not the modes after the run.
TEST(HostileTest, TemporaryFilesAreMadeNoWiderThanTheyEndWith) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  if (std::getenv("LUA_BUNDLE_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "strace runs the tool";
  Project p;
  p.scripts({"a.lua"});
  p.old_bundles();
  chmod((p / "all_test.lua").c_str(), 0640);
  fs::remove(p / "all_test.lua.eng");  // a new one: 0666 less the umask
  int status = -1;
  const std::string log = p.dir / "trace";
  // LeakSanitizer cannot work under strace; the rest of the sanitizers can.
  run_shell("cd '" + p.root + "' && umask 022 && ASAN_OPTIONS=detect_leaks=0 strace -f -qq " +
                "-e trace=openat,fchmod -o '" + log + "' '" + LUA_BUNDLE_EXE + "' -q --depfile=b.d",
            &status);
  ASSERT_EQ(status, 0);
  const std::string trace = read_file(log);
  std::smatch m;
  const std::regex create(
      R"(openat\(AT_FDCWD, "[^"]*lua_bundle-[^"]*\.tmp", [^)]*O_CREAT[^)]*, (0\d+)\))");
  int made = 0;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), create);
       it != std::sregex_iterator(); ++it, ++made)
    EXPECT_EQ((*it)[1].str(), "0600") << it->str();
  EXPECT_EQ(made, 4) << trace;
  const std::regex widen(R"(fchmod\(\d+, (0\d+)\))");
  std::vector<std::string> modes;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), widen);
       it != std::sregex_iterator(); ++it)
    modes.push_back((*it)[1].str());
  EXPECT_EQ(modes, (std::vector<std::string>{"0640", "0644", "0644", "0644"})) << trace;
  struct stat st;
  ASSERT_EQ(stat((p / "all_test.lua.eng").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Another user's link in a sticky folder anyone may write is not followed:
// root writing a depfile there would otherwise rewrite whatever it points
// at. A link of root's own, or of the folder's owner, is followed.
TEST(HostileTest, LinkPlantedInASharedStickyFolderIsNotFollowedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  Project p;
  p.scripts({"a.lua"});
  write_file(p.dir / "victim", "precious\n");
  fs::create_directory(p.dir / "shared");
  ASSERT_EQ(chmod((p.dir / "shared").c_str(), 01777), 0);
  const std::string link = p.dir / "shared/out.d";
  fs::create_symlink(p.dir / "victim", link);
  ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  const auto before = p.snapshot();
  RunResult r = run(p.root, {"-q", "--depfile=" + link});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: " + link + ": not following the symbolic link \"" + link +
                       "\": it is another user's, in a sticky directory anyone may write\n");
  EXPECT_EQ(read_file(p.dir / "victim"), "precious\n");
  EXPECT_EQ(p.snapshot(), before);

  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  r = run(p.root, {"-q", "--depfile=" + link});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(p.dir / "victim"), "precious\n") << "a link of one's own is followed";
}

// Scripts that are FIFOs are read at their turn only: a writer that fills
// them one after another is never kept waiting on a later one while an
// earlier one is unread, whether each is more than two pipe buffers long
// or so short that the writer has filled and left it before its turn.
TEST(HostileTest, FifoScriptsAreReadInTurn) {
  for (const size_t size : {size_t{200} * 1024, size_t{10}}) {
    Project p;
    std::vector<std::string> names = p.lead_in();
    p.script("a.lua");
    p.script("b.lua");
    std::vector<std::string> listed = names;
    for (const char* name : {"a.lua", "p.lua", "b.lua"}) listed.push_back(name);
    p.list_names(listed);
    std::vector<std::string> bodies;
    for (size_t i = 0; i < kEditionCount; ++i) {
      bodies.push_back(std::string(size, static_cast<char>('x' + i)) + suffix(i));
      ASSERT_EQ(mkfifo((p / ("p.lua" + suffix(i))).c_str(), 0644), 0);
    }
    std::atomic<bool> written{false};
    std::thread writer([&] {
      for (size_t i = 0; i < kEditionCount; ++i) {
        const int fifo = open((p / ("p.lua" + suffix(i))).c_str(), O_WRONLY);
        for (size_t at = 0; fifo >= 0 && at < bodies[i].size();) {
          const ssize_t n = write(fifo, bodies[i].data() + at, bodies[i].size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        if (fifo >= 0) close(fifo);
      }
      written = true;
    });
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult r = run_tool(p.root, options);
    // A run that hung leaves the writer waiting for a reader: one is given.
    signal(SIGPIPE, SIG_IGN);
    while (!written)
      for (size_t i = 0; i < kEditionCount; ++i) {
        const int fifo = open((p / ("p.lua" + suffix(i))).c_str(), O_RDONLY | O_NONBLOCK);
        if (fifo >= 0) close(fifo);
      }
    writer.join();
    ASSERT_FALSE(r.timed_out) << "waited on a FIFO, of " << size << " bytes";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (size_t i = 0; i < kEditionCount; ++i)
      EXPECT_TRUE(read_file(p / bundle_name(i)) ==
                  p.bundle(i, names) + section("a.lua" + suffix(i), p.edition("a.lua", i)) +
                      section("p.lua" + suffix(i), bodies[i]) +
                      section("b.lua" + suffix(i), p.edition("b.lua", i)))
          << bundle_name(i) << ", FIFOs of " << size << " bytes";
  }
}

// A missing script fails the run at once, even with a FIFO listed after it
// that no one will ever write.
TEST(HostileTest, MissingScriptBeforeAFifoFailsAtOnce) {
  Project p;
  std::vector<std::string> names = p.lead_in();
  p.script("a.lua");
  for (const char* name : {"a.lua", "missing.lua", "fifo.lua"}) names.push_back(name);
  p.list_names(names);
  for (size_t i = 0; i < kEditionCount; ++i)
    ASSERT_EQ(mkfifo((p / ("fifo.lua" + suffix(i))).c_str(), 0644), 0);
  const auto before = p.snapshot();
  RunOptions options;
  options.timeout_seconds = 20;
  RunResult r = run_tool(p.root, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: Lua/Lua.lua:43: \"missing.lua\": No such file or directory\n");
  EXPECT_EQ(p.snapshot(), before);
}

#ifdef __linux__
// A script that grows while it is read is taken to the size it had when it
// was looked at on opening, on every path, and never on to a later end:
// more is appended the moment it is opened (inotify tells), which may or may
// not be in time for that look, and more once its first bytes are read,
// which must never reach the bundle.
TEST(HostileTest, GrowingScriptIsReadToItsSizeAtOpen) {
  Project p;
  std::vector<std::string> names = p.lead_in();
  for (const char* name : {"a.lua", "g.lua"}) {
    p.script(name);
    names.push_back(name);
  }
  p.list_names(names);
  const std::string start(8 << 20, 'g');
  write_file(p / "g.lua", start);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (p / "g.lua").c_str(), IN_OPEN | IN_ACCESS), 0);
  std::thread grower([&] {
    std::ofstream g(p / "g.lua", std::ios::binary | std::ios::app);
    bool opened = false;
    for (alignas(inotify_event) char events[4096];;) {
      const ssize_t n = read(watch, events, sizeof events);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_OPEN) && !opened) {
          opened = true;
          for (int i = 0; i < 16; ++i) g << std::string(64 * 1024, 'h') << std::flush;
        } else if (event->mask & IN_ACCESS) {
          for (int i = 0; i < 64; ++i) g << std::string(64 * 1024, 'i') << std::flush;
          return;
        }
      }
    }
  });
  RunOptions options;
  options.timeout_seconds = 20;
  RunResult r = run_tool(p.root, options);
  grower.join();
  close(watch);
  ASSERT_FALSE(r.timed_out) << "read a growing file for ever";
  ASSERT_EQ(r.exit_code, 0) << r.err;
  names.pop_back();
  const std::string bundle = read_file(p / "all_test.lua");
  const std::string before = p.bundle(0, names) + "-- Start g.lua\n\n" + start;
  const std::string after = "\n\n-- End\n\n";
  ASSERT_GE(bundle.size(), before.size() + after.size());
  EXPECT_TRUE(bundle.compare(0, before.size(), before) == 0 &&
              bundle.compare(bundle.size() - after.size(), after.size(), after) == 0);
  const std::string taken =
      bundle.substr(before.size(), bundle.size() - before.size() - after.size());
  EXPECT_EQ(taken.find_first_not_of('h'), std::string::npos)
      << "the bundle took " << taken.size() << " bytes appended after the script was read";
}
#endif

// Whether process `pid` comes to wait for a lock within `seconds`:
// /proc/locks lists each waiter with "->" before the lock's kind.
bool comes_to_wait_for_a_lock(int pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream words(line);
      std::string number, arrow, kind, advisory, mode;
      long owner = 0;
      if (words >> number >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" &&
          owner == pid)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Runs that write one hard-linked bundle in place take turns: each holds an
// exclusive lock on it for its copy, so that two runs' bytes never mix. A
// run meets the lock another holds, waits, and goes on once it is free.
TEST(HostileTest, InPlaceWritesTakeTurnsOnTheBundle) {
  Project p;
  p.scripts({"a.lua", "b.lua"});
  p.old_bundles();
  fs::create_hard_link(p / "all_test.lua.eng", p.dir / "link.lua");
  const int held = open((p / "all_test.lua.eng").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A run that waits can still be ended by a signal, leaving nothing.
  const auto before = p.snapshot();
  RunningTool stopped = start_tool(p.root);
  EXPECT_TRUE(comes_to_wait_for_a_lock(stopped.pid, 30)) << "never waited for the lock";
  kill(stopped.pid, SIGTERM);
  EXPECT_EQ(finish_tool(&stopped).signal, SIGTERM);
  EXPECT_EQ(p.snapshot(), before);

  RunningTool tool = start_tool(p.root);
  EXPECT_TRUE(comes_to_wait_for_a_lock(tool.pid, 30)) << "never waited for the lock";
  EXPECT_EQ(read_file(p.dir / "link.lua"), p.old_bundle(1)) << "written while another held it";
  flock(held, LOCK_UN);
  close(held);
  RunResult r = finish_tool(&tool);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(p.dir / "link.lua"), p.bundle(1, {"a.lua", "b.lua"}));
}

// The disk fills while a bundle is written in place: the room is reserved
// before a byte of the old bundle changes, so the run fails and the bundle
// is whole. A small tmpfs stands for the disk.
TEST(HostileTest, FullDiskDuringAnInPlaceWriteChangesNothingAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir disk;
  if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  Project p;
  p.script("big.lua", std::string(600 * 1024, 'b'));
  p.list_names({"big.lua"});
  // all_test.lua lives on the small disk with a second link, so that it is
  // written in place: its 300 KiB and the new 600 KiB staged beside it fit,
  // but not another 300 KiB while both are there. The other bundles are
  // links to files elsewhere.
  write_file(disk / "all_test.lua", std::string(300 * 1024, 'o'));
  fs::create_hard_link(disk / "all_test.lua", disk / "link");
  for (size_t i = 1; i < kEditionCount; ++i) {
    write_file(p.dir / bundle_name(i), "old\n");
    fs::create_symlink(p.dir / bundle_name(i), disk / bundle_name(i));
  }
  const auto before = snapshot(disk.path());
  RunResult r = run(p.root, {"-q", "-o", disk.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("torn"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(disk.path()), before);
}

// Many names, each a path of its own: fifty scripts, reached through as
// many folder links as it takes, each folder name `folder_length` long.
struct ManyNames : Project {
  explicit ManyNames(int count, size_t folder_length) {
    constexpr int kScripts = 50;
    std::vector<std::string> scripts;
    for (int s = 0; s < kScripts; ++s) {
      std::string name = "s";  // built up in steps: g++ 12 warns wrongly on "s" + ...
      name.append(std::to_string(s)).append(".lua");
      script(name);
      scripts.push_back(name);
    }
    std::string text = "return {\n";
    for (int f = 0; f * kScripts < count; ++f) {
      std::string folder = std::to_string(f);
      folder.append(folder_length - folder.size(), 'd');
      fs::create_directory_symlink(".", *this / folder);
      for (int s = 0; s < kScripts && f * kScripts + s < count; ++s)
        text.append("  \"").append(folder).append("/").append(scripts[s]).append("\",\n");
    }
    list(text + "}\n");
  }
};

// The least address space, to the MiB, that a run over `p` with these
// arguments goes through in; -1 when not even 1 GiB will do.
long address_space_needed(const Project& p, const std::vector<std::string>& args) {
  long enough = 1024, too_little = 0;
  RunOptions options;
  options.args = args;
  options.address_space_limit = enough << 20;
  if (run_tool(p.root, options).exit_code != 0) return -1;
  while (enough - too_little > 1) {
    const long mid = (enough + too_little) / 2;
    options.address_space_limit = mid << 20;
    (run_tool(p.root, options).exit_code == 0 ? enough : too_little) = mid;
  }
  return enough << 20;
}

// Out of memory is a failed run with a message, never an abort that leaves
// temporary files behind. The address space given is what a run on a
// hundredth of the names needs, found by trying (the tool's code, its
// libraries and the ring take most of it, and they differ with the system
// and the build), with room for the whole list, which is held whole, and
// 2 MiB: the run gets past the list and runs out of memory keeping the
// names' paths, which take some 12 MiB more.
TEST(HostileTest, OutOfMemoryIsAFailedRun) {
  if (!memory_is_measured()) GTEST_SKIP() << "a wrapper or the sanitizers take memory";
  const std::vector<std::string> depfile = {"-q", "--depfile=b.d"};
  const long needed = address_space_needed(ManyNames(200, 240), depfile);
  ASSERT_GT(needed, 0) << "a run on 200 names fails even in 1 GiB of address space";
  ManyNames p(20000, 240);
  p.old_bundles();
  const auto before = p.snapshot();
  const long limit = needed + static_cast<long>(fs::file_size(p / "Lua/Lua.lua")) + (2L << 20);
  // Under --check it is trouble, as an unreadable file is, not "stale".
  for (const auto& [args, status] :
       {std::pair{depfile, 1},
        std::pair{std::vector<std::string>{"--depfile=b.d", "--check"}, 2}}) {
    RunOptions options;
    options.args = args;
    options.address_space_limit = limit;
    RunResult r = run_tool(p.root, options);
    EXPECT_EQ(r.signal, 0) << "died of a signal";
    EXPECT_EQ(r.exit_code, status) << args.back() << " in " << (limit >> 10) << " KiB";
    EXPECT_EQ(r.err, "lua_bundle: out of memory\n");
    EXPECT_EQ(p.snapshot(), before);
  }
}

// The depfile's paths are kept once each: memory grows with the names by
// about their own bytes. Each name past a run's first 15,000, to 150,000,
// takes at most 200 bytes more; here about 100, its line of the list (held
// whole) and its path once, with its places in the tables. Its three
// editions kept as strings of their own would take some 300.
TEST(HostileTest, ManyNamesWithADepfileTakeLittleMemory) {
  if (!memory_is_measured()) GTEST_SKIP() << "a wrapper or the sanitizers take memory";
  // Both made before either runs: each run's peak holds what the test
  // process had when it forked.
  ManyNames tenth(15000, 12), whole(150000, 12);
  RunResult a = run(tenth.root, {"-q", "--depfile=b.d"});
  RunResult b = run(whole.root, {"-q", "--depfile=b.d"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_LE(b.peak_kib, a.peak_kib + (150000 - 15000) * 200 / 1024)
      << "peak resident memory in KiB, on 150,000 and 15,000 names: " << b.peak_kib << " and "
      << a.peak_kib;
  EXPECT_NE(read_file(whole / "b.d").find("\n2999dddddddd/s49.lua.eu:\n"), std::string::npos);
}

// Standard output that is a non-blocking pipe is waited for when it is full.
TEST(HostileTest, NonBlockingStandardOutputIsWaitedFor) {
  Project p;
  std::vector<std::string> names;
  std::string echo;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("scripts/with/a/long/name/number_" + std::to_string(i % 10) + ".lua");
    echo += names.back() + " \n";
  }
  for (int i = 0; i < 10; ++i)
    p.script("scripts/with/a/long/name/number_" + std::to_string(i) + ".lua");
  p.list_names(names);
  RunOptions options;
  options.stdout_nonblocking_pipe = true;
  RunResult r = run_tool(p.root, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == echo) << r.out.size() << " bytes of " << echo.size();
}

// --check: a bundle that is there but cannot be read is trouble, not stale.
TEST(HostileTest, CheckOnAnUnreadableBundleIsTrouble) {
  Project p;
  p.scripts({"a.lua"});
  ASSERT_EQ(run(p.root, {"-q"}).exit_code, 0);
  fs::remove(p / "all_test.lua.eng");
  fs::create_directory(p / "all_test.lua.eng");
  RunResult r = run(p.root, {"--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eng: Is a directory\n");
  fs::remove(p / "all_test.lua.eng");
  r = run(p.root, {"--check"});
  EXPECT_EQ(r.exit_code, 1) << "a missing bundle is simply stale";
}

TEST(HostileTest, CheckOnABundleWithoutReadPermissionIsTroubleAsUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
  Project p;
  p.scripts({"a.lua"});
  ASSERT_EQ(run(p.root, {"-q"}).exit_code, 0);
  chmod((p / "all_test.lua.eu").c_str(), 0200);
  RunResult r = run(p.root, {"--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eu: Permission denied\n");
}

// --keep-unchanged over bundles the user may not replace: those that are
// unchanged are simply left, and a stale one fails as a plain run would.
TEST(HostileTest, KeepUnchangedLeavesWhatItCouldNotWriteAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!have("setpriv")) GTEST_SKIP() << "no setpriv";
  if (std::getenv("LUA_BUNDLE_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "setpriv runs the tool";
  Project p;
  p.scripts({"a.lua"});
  ASSERT_EQ(run(p.root, {"-q"}).exit_code, 0);
  ASSERT_EQ(chmod(p.root.c_str(), 0755), 0);  // root's folder and bundles
  RunOptions options;
  options.args = {"-q", "--keep-unchanged"};
  options.user = kOtherUser;
  const auto before = p.snapshot();
  RunResult r = run_tool(p.root, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(p.snapshot(), before);
  write_file(p / "a.lua.eu", "changed\n");
  const auto stale = p.snapshot();
  r = run_tool(p.root, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: all_test.lua.eu: Permission denied\n");
  EXPECT_EQ(p.snapshot(), stale);
}

#endif  // _WIN32

}  // namespace
