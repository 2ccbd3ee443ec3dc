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
#include <iostream>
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
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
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

// A kernel setting (/proc/sys/...) changed for one test and put back as it
// was however the test ends, a failed assertion included.
class KernelSetting {
 public:
  KernelSetting(std::string path, const std::string& value) : path_(std::move(path)) {
    std::ifstream in(path_);
    if (!std::getline(in, old_)) return;
    set_ = put(value);
  }
  ~KernelSetting() {
    if (set_) put(old_);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  bool set() const { return set_; }

 private:
  bool put(const std::string& value) const {
    std::ofstream out(path_);
    out << value << "\n";
    out.close();
    return !out.fail();
  }
  std::string path_, old_;
  bool set_ = false;
};

// With the kernel's own protection off (fs.protected_symlinks=0, as some
// systems ship), the tool's rule still holds at every step of a path: a
// link another user planted in a sticky folder anyone may write is not
// followed, whether it is the output folder, a folder on the way to it, a
// hop after a link of one's own, or the output itself; nothing is written
// where it leads. Links of the running user's, or of the folder's owner,
// are followed.
TEST(HostileTest, PlantedLinksAreRefusedAtEveryStepWithTheKernelRuleOffAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  KernelSetting off("/proc/sys/fs/protected_symlinks", "0");
  if (!off.set())
    GTEST_SKIP() << "cannot write /proc/sys/fs/protected_symlinks (read-only in a container?)";
  constexpr int kPlanter = 65534;  // nobody
  const std::string refusal = ": it is another user's, in a sticky directory anyone may write\n";
  const struct {
    const char* link;    // in the sticky folder, another user's
    const char* target;  // relative to the test's folder
    const char* own;     // a link of root's in the sticky folder to the planted one, or null
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"out",
       "victim",
       nullptr,
       {"-q", "-o", "../sticky/out"},
       "lua_bundle: ../sticky/out/all_test.lua: not following the symbolic link "
       "\"../sticky/out\"" +
           refusal},
      {"out",
       "victim",
       nullptr,
       {"-q", "--depfile=../sticky/out/deps.d"},
       "lua_bundle: ../sticky/out/deps.d: not following the symbolic link \"../sticky/out\"" +
           refusal},
      {"out",
       "victim",
       nullptr,
       {"-q", "--source-map", "-o", "../sticky/out"},
       "lua_bundle: ../sticky/out/all_test.lua: not following the symbolic link "
       "\"../sticky/out\"" +
           refusal},
      {"out",
       "victim",
       nullptr,
       {"-q", "-o", "../sticky/out/sub"},
       "lua_bundle: ../sticky/out/sub/all_test.lua: not following the symbolic link "
       "\"../sticky/out\"" +
           refusal},
      {"out",
       "victim",
       "mine",
       {"-q", "-o", "../sticky/mine/sub"},
       "lua_bundle: ../sticky/mine/sub/all_test.lua: not following the symbolic link "
       "\"../sticky/out\"" +
           refusal},
      {"all_test.lua.eng",
       "victim/file",
       nullptr,
       {"-q", "-o", "../sticky"},
       "lua_bundle: ../sticky/all_test.lua.eng: not following the symbolic link "
       "\"../sticky/all_test.lua.eng\"" +
           refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Project p("proj");
    p.scripts({"a.lua"});
    fs::create_directories(p.dir / "victim/sub");
    write_file(p.dir / "victim/file", "precious\n");
    fs::create_directory(p.dir / "sticky");
    ASSERT_EQ(chmod((p.dir / "sticky").c_str(), 01777), 0);
    const std::string link = p.dir / (std::string("sticky/") + c.link);
    fs::create_symlink(p.dir / c.target, link);
    ASSERT_EQ(lchown(link.c_str(), kPlanter, kPlanter), 0);
    if (c.own != nullptr) fs::create_symlink(c.link, p.dir / (std::string("sticky/") + c.own));
    const auto before = p.snapshot();
    RunResult r = run(p.root, c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(p.snapshot(), before) << "written through the planted link";
  }

  // Followed: a link of root's own, and one of the folder's owner's.
  for (const bool folder_owners : {false, true}) {
    SCOPED_TRACE(folder_owners ? "the folder owner's link" : "root's link");
    Project p("proj");
    p.scripts({"a.lua"});
    fs::create_directories(p.dir / "victim/sub");
    fs::create_directory(p.dir / "sticky");
    ASSERT_EQ(chmod((p.dir / "sticky").c_str(), 01777), 0);
    const std::string link = p.dir / "sticky/out";
    fs::create_symlink(p.dir / "victim", link);
    if (folder_owners) {
      ASSERT_EQ(chown((p.dir / "sticky").c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(chmod((p.dir / "sticky").c_str(), 01777), 0);
      ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    }
    RunResult r = run(p.root, {"-q", "--source-map", "--depfile=../sticky/out/deps.d", "-o",
                               "../sticky/out/sub"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < kEditionCount; ++i) {
      EXPECT_EQ(read_file(p.dir / ("victim/sub/" + bundle_name(i))), p.bundle(i, {"a.lua"}));
      EXPECT_TRUE(exists(p.dir / ("victim/sub/" + bundle_name(i) + ".map")));
    }
    EXPECT_TRUE(exists(p.dir / "victim/deps.d"));
  }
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

// Opens the FIFO at `path` for writing once a reader holds it, within
// `seconds`: a writer's open that does not wait succeeds only then. -1 when
// no reader came.
int open_when_read(const std::string& path, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

// An inode number tells files apart only while the file that had it is
// there: a bundle deleted during the run may leave its number to a script
// made after it, which is then no bundle. The first name's scripts are
// FIFOs that hold the run while the test deletes all_test.lua and moves a
// fresh x.lua.eng into place, which ext4 gives the freed number at once
// (tmpfs never does: its numbers only go up), a few times over. A script
// that really is a bundle, a hard link made at the same moment, is refused.
TEST(HostileTest, AScriptGivenAFreedBundleNumberIsNoBundle) {
  signal(SIGPIPE, SIG_IGN);  // a run that ends early leaves the FIFOs unread
  enum class Swap { kFreshFile, kHardLink };
  struct Outcome {
    RunResult run;
    bool reused = false;
    std::vector<std::string> bodies;
  };
  auto run_with = [](Project& p, Swap swap) {
    Outcome o;
    p.script("x.lua");
    for (size_t i = 0; i < kEditionCount; ++i) {
      EXPECT_EQ(mkfifo((p / ("p.lua" + suffix(i))).c_str(), 0644), 0);
      o.bodies.push_back("held()\n-- p.lua" + suffix(i) + "\n");
    }
    p.list_names({"p.lua", "x.lua"});
    p.old_bundles();
    struct stat old;
    EXPECT_EQ(stat((p / "all_test.lua").c_str(), &old), 0);
    RunOptions options;
    options.args = {"-q"};
    options.timeout_seconds = 20;
    RunningTool tool = start_tool(p.root, options);
    for (size_t i = 0; i < kEditionCount; ++i) {
      const int fifo = open_when_read(p / ("p.lua" + suffix(i)), 20);
      if (fifo < 0) break;
      if (i == 0) {
        fs::remove(p / "all_test.lua");
        if (swap == Swap::kFreshFile) {
          write_file(p / "fresh", "fresh()\n");
          fs::rename(p / "fresh", p / "x.lua.eng");
        } else {
          fs::remove(p / "x.lua.eng");
          fs::create_hard_link(p / "all_test.lua.eu", p / "x.lua.eng");
        }
        struct stat now;
        o.reused = stat((p / "x.lua.eng").c_str(), &now) == 0 && now.st_ino == old.st_ino;
      }
      EXPECT_EQ(write(fifo, o.bodies[i].data(), o.bodies[i].size()),
                static_cast<ssize_t>(o.bodies[i].size()));
      close(fifo);
    }
    o.run = finish_tool(&tool);
    return o;
  };

  int reused = 0;
  for (int attempt = 0; attempt < 8 && reused < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Project p;
    Outcome o = run_with(p, Swap::kFreshFile);
    ASSERT_FALSE(o.run.timed_out);
    EXPECT_EQ(o.run.err, "") << (o.reused ? "the freed number was taken" : "a new number");
    ASSERT_EQ(o.run.exit_code, 0);
    reused += o.reused ? 1 : 0;
    EXPECT_EQ(read_file(p / "all_test.lua"),
              section("p.lua", o.bodies[0]) + section("x.lua", p.edition("x.lua", 0)));
    EXPECT_EQ(read_file(p / "all_test.lua.eng"),
              section("p.lua.eng", o.bodies[1]) + section("x.lua.eng", "fresh()\n"));
    EXPECT_TRUE(temp_files(p.root).empty());
  }

  Project p;
  Outcome o = run_with(p, Swap::kHardLink);
  ASSERT_FALSE(o.run.timed_out);
  EXPECT_EQ(o.run.exit_code, 1);
  EXPECT_EQ(o.run.err,
            "lua_bundle: Lua/Lua.lua:3: \"x.lua.eng\": is the bundle \"all_test.lua.eu\"\n");
  EXPECT_EQ(read_file(p / "all_test.lua.eu"), p.old_bundle(2));
  EXPECT_EQ(read_file(p / "all_test.lua.eng"), p.old_bundle(1));
  EXPECT_FALSE(exists(p / "all_test.lua"));
  EXPECT_TRUE(temp_files(p.root).empty());

  if (reused == 0)
    GTEST_SKIP() << "this file system gave no freed inode number back in 8 runs: "
                    "nothing could be mistaken for the bundle";
}

#ifdef __linux__
// A fresh folder on a disk file system (tmpfs has no immutable flag),
// removed with all it holds at the end, its immutable flag taken off first
// however the test ended.
class DiskFolder {
 public:
  DiskFolder() {
    char name[] = "/var/tmp/lua_bundle_test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~DiskFolder() {
    if (path_.empty()) return;
    set_immutable(false);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  DiskFolder(const DiskFolder&) = delete;
  DiskFolder& operator=(const DiskFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // chattr +i or -i; false where the file system or the user cannot.
  bool set_immutable(bool on) const {
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }

 private:
  std::string path_;
};

// The output folder is made immutable while FIFO scripts hold the run,
// after its temporary files are made: nothing can then be renamed into it
// or removed from it. Every temporary file left there is named in a
// warning, whether the run fails (bundles swapped in: the first swap is
// refused, and the temporary files cannot go) or succeeds (bundles with a
// second link, written in place: their staging copies stay).
TEST(HostileTest, EveryTemporaryFileAnImmutableFolderKeepsIsNamedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder immutable";
  signal(SIGPIPE, SIG_IGN);  // a run that ends early leaves the FIFOs unread
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "written in place" : "swapped in");
    DiskFolder out;
    ASSERT_FALSE(out.path().empty()) << "cannot make a folder in /var/tmp";
    if (!out.set_immutable(true) || !out.set_immutable(false))
      GTEST_SKIP() << "the file system of /var/tmp has no immutable flag (chattr +i)";
    Project p;
    p.script("a.lua");
    std::vector<std::string> bodies;
    for (size_t i = 0; i < kEditionCount; ++i) {
      ASSERT_EQ(mkfifo((p / ("p.lua" + suffix(i))).c_str(), 0644), 0);
      bodies.push_back("held()\n");
      write_file(out / bundle_name(i), p.old_bundle(i));
      if (linked) fs::create_hard_link(out / bundle_name(i), out / ("link" + suffix(i)));
    }
    p.list_names({"a.lua", "p.lua"});
    RunOptions options;
    options.args = {"-q", "-o", out.path()};
    options.timeout_seconds = 20;
    RunningTool tool = start_tool(p.root, options);
    for (size_t i = 0; i < kEditionCount; ++i) {
      const int fifo = open_when_read(p / ("p.lua" + suffix(i)), 20);
      if (fifo < 0) break;
      if (i == 0) {
        EXPECT_EQ(temp_files(out.path()).size(), kEditionCount) << "not staged yet";
        EXPECT_TRUE(out.set_immutable(true));
      }
      EXPECT_EQ(write(fifo, bodies[i].data(), bodies[i].size()),
                static_cast<ssize_t>(bodies[i].size()));
      close(fifo);
    }
    RunResult r = finish_tool(&tool);
    EXPECT_TRUE(out.set_immutable(false));
    ASSERT_FALSE(r.timed_out);

    const std::string err = without_pids(r.err);
    std::string expected;
    for (size_t i = 0; i < kEditionCount; ++i) {
      const std::string bundle = out / bundle_name(i);
      const std::string temp = "\"" + bundle + ".lua_bundle-<pid>-0.tmp\"";
      expected += "lua_bundle: warning: " + bundle + ": " +
                  (linked ? "the staging copy is left as " + temp + ": Operation not permitted\n"
                          : temp + " is left: Operation not permitted\n");
    }
    if (!linked)
      expected += "lua_bundle: " + (out / "all_test.lua") + ": Operation not permitted\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(r.exit_code, linked ? 0 : 1);
    const std::vector<std::string> left = temp_files(out.path());
    EXPECT_EQ(left.size(), kEditionCount);
    for (const std::string& name : left)
      EXPECT_NE(r.err.find(out / name), std::string::npos) << name << " is left unnamed";
    for (size_t i = 0; i < kEditionCount; ++i) {
      EXPECT_EQ(read_file(out / bundle_name(i)),
                linked ? p.bundle(i, {"a.lua"}) + section("p.lua" + suffix(i), bodies[i])
                       : p.old_bundle(i));
    }
  }
}
#endif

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

// Out of memory at every moment, from the first the tool's own code runs
// at: below some limit the dynamic loader itself cannot start it (status
// 127, its message), and from there up to the limit where a plain run on
// the example succeeds, each run, whatever it was asked, ends either as it
// does with room to spare, or with the message and the failure status (2
// under --check and --locate), the folder as it was: never by a signal,
// such as an abort for an exception that could not even be made.
TEST(HostileTest, OutOfMemoryAtAnyMomentEndsWithTheMessage) {
  if (!memory_is_measured()) GTEST_SKIP() << "a wrapper or the sanitizers take memory";
  TempDir dir;
  fs::copy(LUA_BUNDLE_EXAMPLE_DIR, dir.path(), fs::copy_options::recursive);
  fs::remove_all(dir / "expected");
  ASSERT_EQ(run(dir.path(), {"-q"}).exit_code, 0);
  const auto bundled = snapshot(dir.path());
  const struct {
    std::vector<std::string> args;
    int failure;  // the status when memory runs out
  } commands[] = {
      {{"--version"}, 1},
      {{"-q"}, 1},
      {{"-q", "--keep-unchanged", "--depfile=b.d", "--source-map"}, 1},
      {{"--check"}, 2},
      {{"--locate", "all_test.lua:3"}, 2},
  };
  std::vector<RunResult> roomy;
  for (const auto& c : commands) roomy.push_back(run(dir.path(), c.args));
  const auto done = snapshot(dir.path());  // with the depfile and the maps
  auto limited = [&](const std::vector<std::string>& args, long kib) {
    RunOptions options;
    options.args = args;
    options.address_space_limit = kib * 1024;
    return run_tool(dir.path(), options);
  };

  // The smallest limit, to 8 KiB, at which a plain run succeeds.
  long high = 2048;
  while (high < (1L << 20) && limited({"-q"}, high).exit_code != 0) high *= 2;
  ASSERT_EQ(limited({"-q"}, high).exit_code, 0) << "fails at " << high << " KiB";
  for (long low = high / 2; high - low > 8;) {
    const long mid = (low + high) / 2 / 8 * 8;
    (limited({"-q"}, mid).exit_code == 0 ? high : low) = mid;
  }

  // Down from there, every command at every limit, to the loader's.
  long lowest = high;
  for (long kib = high; kib > 0; kib -= 8) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    if (limited({"--version"}, kib).exit_code == 127) break;
    lowest = kib;
    // As after the plain run.
    for (const char* extra :
         {"b.d", "all_test.lua.map", "all_test.lua.eng.map", "all_test.lua.eu.map"})
      fs::remove(dir / extra);
    const std::map<std::string, std::string>* now = &bundled;
    for (size_t i = 0; i < std::size(commands); ++i) {
      SCOPED_TRACE(commands[i].args.back());
      RunResult r = limited(commands[i].args, kib);
      ASSERT_EQ(r.signal, 0) << "killed by a signal; standard error: " << r.err;
      const bool ran =
          r.exit_code == roomy[i].exit_code && r.out == roomy[i].out && r.err == roomy[i].err;
      if (!ran) {
        EXPECT_EQ(r.err, "lua_bundle: out of memory\n");
        EXPECT_EQ(r.exit_code, commands[i].failure);
      }
      // Only the third makes anything new: the depfile and the maps.
      if (ran && i == 2) now = &done;
      EXPECT_TRUE(snapshot(dir.path()) == *now) << "the folder changed";
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LT(lowest, high) << "the loader needs all that a plain run does";
  std::cout << "[          ] the tool starts from " << lowest << " KiB; a plain run succeeds from "
            << high << " KiB\n";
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
