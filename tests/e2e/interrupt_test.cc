// Calls the system interrupts (EINTR) or says would block (EAGAIN), put
// into real runs by strace's fault injection, one kind of call at a time:
// one interruption of a call is retried unseen, so is one of every call,
// and a call that fails every time ends the run with the tool's message
// and its status, soon, never in a hang. The tool's calls are counted from
// its first own one (main's check of the standard streams), as the dynamic
// loader's would otherwise take the faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef __linux__

// What a run is asked to do, each making calls the others do not.
enum class Job {
  kWrite,  // bundles, maps and a depfile: swapped in, written in place, through a link
  kKeep,   // --keep-unchanged: compared, one copied from the old bytes, two dropped
  kLocate  // --locate -: a place "...all_test.lua:N:" looked for below the folder
};

const char* job_name(Job job) {
  return job == Job::kWrite ? "write" : job == Job::kKeep ? "keep-unchanged" : "locate";
}

// A project whose run makes every kind of call the tool has: enough
// scripts to be read ahead through io_uring, old bundles large enough to
// have their room reserved, one hard-linked (written in place, under a
// lock), one a symbolic link, and as root one of another user's (its
// owner given to the new file).
struct Busy : Project {
  explicit Busy(Job job) : Project("proj"), job_(job) {
    std::vector<std::string> names = lead_in();
    script("big.lua", std::string(300 * 1024, 'b') + "\n");
    script("a.lua", "a()\n");
    names.push_back("big.lua");
    names.push_back("a.lua");
    list_names(names);
    const std::string old(300 * 1024, 'o');
    write_file(*this / "all_test.lua", old);
    write_file(*this / "all_test.lua.eng", old);
    write_file(*this / "real/all_test.lua.eu", old);
    fs::create_hard_link(*this / "all_test.lua.eng", *this / "linked.lua");
    fs::create_symlink("real/all_test.lua.eu", *this / "all_test.lua.eu");
    if (geteuid() == 0) {
      EXPECT_EQ(chown((*this / "all_test.lua").c_str(), kOtherUser, kOtherUser), 0);
    }
    if (job == Job::kWrite) return;
    // Up to date, but for the last section of one bundle.
    int status = -1;
    run_shell("cd '" + root + "' && '" + LUA_BUNDLE_EXE + "' -q --depfile=b.d", &status);
    EXPECT_EQ(status, 0);
    write_file(*this / "a.lua", "changed()\n");
    write_file(*this / "in", "lua5.4: ...all_test.lua:3: boom\n");
  }

  std::string args() const {
    switch (job_) {
      case Job::kWrite:
        return "--depfile=b.d --source-map";
      case Job::kKeep:
        return "-q --keep-unchanged --depfile=b.d";
      case Job::kLocate:
        break;
    }
    return "--locate - <in";
  }

  Job job_;
};

struct Traced {
  int status = -1;
  std::string out, err, trace;
};

// The tool run under strace in `p`, killed if it takes more than a few
// seconds: a loop on a failing call shows as a time-out, not a hang.
Traced traced(const Busy& p, const std::string& strace_args) {
  Traced t;
  const std::string log = p.dir / "trace", out = p.dir / "out", err = p.dir / "err";
  run_shell("cd '" + p.root + "' && timeout -s KILL 30 strace -f -qq " + "-o '" + log + "' " +
                strace_args + " '" + LUA_BUNDLE_EXE + "' " + p.args() + " >'" + out + "' 2>'" +
                err + "'",
            &t.status);
  t.out = read_file(out);
  t.err = read_file(err);
  t.trace = read_file(log);
  for (const std::string& file : {log, out, err}) fs::remove(file);
  return t;
}

// How many calls of each kind the dynamic loader and the C++ runtime make
// before main, and how many the tool makes from its first check of the
// standard streams on.
struct Counts {
  std::map<std::string, int> before, after;
};

Counts count_calls(const std::string& trace) {
  Counts counts;
  std::istringstream lines(trace);
  const std::regex call(R"(^(?:\d+ +)?([a-z_0-9]+)\()");
  bool in_main = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    in_main = in_main || line.find("fcntl(0, F_GETFD)") != std::string::npos;
    ++(in_main ? counts.after : counts.before)[m[1].str()];
  }
  return counts;
}

struct Call {
  const char* name;
  Job job;
  // Whether the run makes it at all: kNo, the trace must show none; kRing,
  // only where the build has the ring and the kernel lets it be used.
  enum Made { kNo, kYes, kRing } made;
  // Failed on every call from the tool's first on, with EINTR and with
  // EAGAIN: the status, and standard error with process ids taken out and
  // the reason as "%s". A run that still succeeds without a word must give
  // the bytes of a run left alone; `out`, when given, is its standard output.
  int eintr_status;
  const char* eintr_err;
  int eagain_status;
  const char* eagain_err;
  const char* out = nullptr;
};

// The bundle's message with the reason put in.
std::string with_reason(const char* err, const char* error) {
  std::string text = err;
  const std::string reason = std::string(error) == "EINTR" ? "Interrupted system call"
                                                           : "Resource temporarily unavailable";
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, reason);
  return text;
}

constexpr const char* kList = "lua_bundle: Lua/Lua.lua: %s\n";
constexpr const char* kPlain = "lua_bundle: all_test.lua: %s\n";
constexpr const char* kLinked = "lua_bundle: all_test.lua.eng: %s\n";
// Each old file kept for a roll-back, and the in-place write's staging copy.
constexpr const char* kLeft =
    "lua_bundle: warning: all_test.lua: the old file is left as "
    "\"all_test.lua.lua_bundle-<pid>-0.tmp\": %s\n"
    "lua_bundle: warning: all_test.lua.eng: the staging copy is left as "
    "\"all_test.lua.eng.lua_bundle-<pid>-0.tmp\": %s\n"
    "lua_bundle: warning: all_test.lua.eu: the old file is left as "
    "\"real/all_test.lua.eu.lua_bundle-<pid>-0.tmp\": %s\n";
constexpr const char* kUnread = "lua5.4: ...all_test.lua:3: boom\n";

TEST(InterruptTest, EveryInterruptibleCallIsRetriedAndAFaultThatStaysEndsTheRun) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  if (!have("timeout")) GTEST_SKIP() << "no timeout";
  if (std::getenv("LUA_BUNDLE_TEST_WRAPPER") != nullptr) GTEST_SKIP() << "strace runs the tool";
#ifdef LUA_BUNDLE_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own (writes to a pipe to probe "
                  "memory, say), which the faults would hit";
#endif
  int probe = -1;
  run_shell("strace -qq -o /dev/null true 2>/dev/null", &probe);
  if (probe != 0) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";

  const Call calls[] = {
      {"openat", Job::kWrite, Call::kYes, 1, kList, 1, kList},
      {"newfstatat", Job::kWrite, Call::kYes, 1, kList, 1, kList},
      {"read", Job::kWrite, Call::kYes, 1, kList, 1, kList},
      // Standard error refuses the message too: the status alone tells.
      {"write", Job::kWrite, Call::kYes, 1, "", 1, ""},
      // An interrupted close has closed all the same.
      {"close", Job::kWrite, Call::kYes, 0, "", 1, kList},
      {"fchmod", Job::kWrite, Call::kYes, 1, kPlain, 1, kPlain},
      // An owner that cannot be given, or attributes that cannot be read:
      // the bundle is written in place instead, keeping them.
      {"fchown", Job::kWrite, geteuid() == 0 ? Call::kYes : Call::kNo, 0, "", 0, ""},
      {"listxattr", Job::kWrite, Call::kYes, 0, "", 0, ""},
      {"access", Job::kWrite, Call::kYes, 1, kPlain, 1, kPlain},
      {"readlink", Job::kWrite, Call::kYes, 1, "lua_bundle: all_test.lua.eu: %s\n", 1,
       "lua_bundle: all_test.lua.eu: %s\n"},
      // Room for the swapped bundle is only asked for; for the one written
      // in place it must be had.
      {"fallocate", Job::kWrite, Call::kYes, 1, kLinked, 1, kLinked},
      {"ftruncate", Job::kWrite, Call::kYes, 1, kPlain, 1, kPlain},
      {"flock", Job::kWrite, Call::kYes, 1, kLinked, 1, kLinked},
      {"renameat2", Job::kWrite, Call::kYes, 1, kPlain, 1, kPlain},
      {"rename", Job::kWrite, Call::kYes, 1,
       "lua_bundle: all_test.lua.map: %s; all_test.lua.eng not rolled back: written in place\n", 1,
       "lua_bundle: all_test.lua.map: %s; all_test.lua.eng not rolled back: written in place\n"},
      {"unlink", Job::kWrite, Call::kYes, 0, kLeft, 0, kLeft},
      // Without the working folder the maps are spelt from the paths alone,
      // which here are the same.
      {"getcwd", Job::kWrite, Call::kYes, 0, "", 0, ""},
      {"fcntl", Job::kWrite, Call::kYes, 0, "", 0, ""},
      // Without the ring the scripts are read one by one.
      {"io_uring_setup", Job::kWrite, Call::kRing, 0, "", 0, ""},
      {"io_uring_register", Job::kWrite, Call::kRing, 0, "", 0, ""},
      {"io_uring_enter", Job::kWrite, Call::kRing, 0, "", 0, ""},
      {"lseek", Job::kWrite, Call::kNo, 0, "", 0, ""},
      {"copy_file_range", Job::kKeep, Call::kYes, 1, kPlain, 1, kPlain},
      {"read", Job::kKeep, Call::kYes, 1, kList, 1, kList},
      // The two unchanged bundles were never staged: only the old
      // all_test.lua waits to be removed.
      {"unlink", Job::kKeep, Call::kYes, 0,
       "lua_bundle: warning: all_test.lua: the old file is left as "
       "\"all_test.lua.lua_bundle-<pid>-0.tmp\": %s\n",
       0,
       "lua_bundle: warning: all_test.lua: the old file is left as "
       "\"all_test.lua.lua_bundle-<pid>-0.tmp\": %s\n"},
      // A folder that cannot be listed, or a bundle that cannot be opened,
      // leaves the place as Lua wrote it.
      {"getdents64", Job::kLocate, Call::kYes, 0, "", 0, "", kUnread},
      {"openat", Job::kLocate, Call::kYes, 0, "", 0, "", kUnread},
      {"read", Job::kLocate, Call::kYes, 2, "lua_bundle: standard input: %s\n", 2,
       "lua_bundle: standard input: %s\n", ""},
  };

  // What each job gives untouched, and the calls it makes.
  std::map<Job, Counts> counts;
  std::map<Job, std::map<std::string, std::string>> done;
  std::map<Job, std::string> echo;
  for (Job job : {Job::kWrite, Job::kKeep, Job::kLocate}) {
    Busy p(job);
    Traced t = traced(p, "");
    ASSERT_EQ(t.status, 0) << job_name(job) << ": " << t.err;
    ASSERT_EQ(t.err, "");
    counts[job] = count_calls(t.trace);
    done[job] = p.snapshot();
    echo[job] = t.out;
  }
  ASSERT_NE(echo[Job::kLocate], "lua5.4: ...all_test.lua:3: boom\n") << "the place was not found";

  for (const Call& c : calls) {
    const Counts& n = counts[c.job];
    const int before = n.before.count(c.name) ? n.before.at(c.name) : 0;
    const int made = n.after.count(c.name) ? n.after.at(c.name) : 0;
    SCOPED_TRACE(std::string(c.name) + ", " + job_name(c.job) + ", " + std::to_string(made) +
                 " calls");
    if (c.made == Call::kNo) {
      EXPECT_EQ(made, 0) << "now made: give it its faults";
      continue;
    }
    if (c.made == Call::kRing && n.after.count("io_uring_enter") == 0) continue;
    ASSERT_GT(made, 0) << "the run no longer makes it";
    const std::string first = std::to_string(before + 1);
    const struct {
      const char* error;
      std::string when;
      int status;
      const char* err;  // null: succeeds with exactly the bytes of a run left alone
    } faults[] = {
        {"EINTR", first, 0, nullptr},
        {"EINTR", first + "+2", 0, nullptr},  // each call once: every retry is let through
        {"EINTR", first + "+", c.eintr_status, c.eintr_err},
        {"EAGAIN", first + "+", c.eagain_status, c.eagain_err},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(f.error) + " when=" + f.when);
      Busy p(c.job);
      const auto before_run = p.snapshot();
      Traced t = traced(p, std::string("-e trace=") + c.name + " -e inject=" + c.name +
                               ":error=" + f.error + ":when=" + f.when);
      EXPECT_LT(t.status, 124) << "timed out or killed by a signal";
      EXPECT_EQ(t.status, f.status);
      const std::string err = f.err == nullptr ? "" : with_reason(f.err, f.error);
      EXPECT_EQ(without_pids(t.err), err);
      if (f.status == 0 && err.empty()) {
        // Succeeded without a word: the bytes of a run left alone, and its
        // echo, or for a place that could not be looked up, the input.
        const bool unread = f.err != nullptr && c.out != nullptr;
        EXPECT_EQ(t.out, unread ? std::string(c.out) : echo[c.job]);
        EXPECT_TRUE(p.snapshot() == done[c.job]) << "not the bytes of a run left alone";
        continue;
      }
      if (c.out != nullptr) {
        EXPECT_EQ(t.out, c.out);
      }
      // A failed run changes nothing but what its message names.
      if (t.status != 0 && t.err.find("not rolled back") == std::string::npos) {
        EXPECT_TRUE(p.snapshot() == before_run) << "changed";
      }
      // Every "*.tmp" below the folder: none may be left unnamed.
      for (const std::string& left : temp_files_below(p.root))
        EXPECT_NE(t.err.find(left), std::string::npos) << left << " is left unnamed";
    }
  }
}

#endif  // __linux__

}  // namespace
