// Every write and every commit of a run failing in turn, inside the test
// process through a file system that fails on purpose: each must leave the
// folder exactly as it was, with one message that names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "in_process_run.h"
#include "project.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNames = {"a.lua", "big.lua", "c.lua"};
// What a run with a depfile writes, in the order it puts them in place.
const std::vector<std::string> kOutputs = {"all_test.lua", "all_test.lua.eng", "all_test.lua.eu",
                                           "bundles.d"};

// Scripts that take several of a bundle's blocks, the bundles of an earlier
// run, and an earlier depfile.
struct Bundled : Project {
  Bundled() {
    script("a.lua", "a()\n");
    script("big.lua", std::string(600 * 1024, 'x') + "\n");
    script("c.lua", "c()\n");
    list_names(kNames);
    old_bundles();
    write_file(*this / "bundles.d", "old depfile\n");
  }
};

BundleConfig config(FileSystem* fs) {
  BundleConfig c;
  c.fs = fs;
  c.depfile = "bundles.d";
  return c;
}

int writes_of_a_run() {
  Bundled p;
  FaultyFileSystem counting;
  InProcessRun r = run_in(p.root, config(&counting));
  EXPECT_TRUE(r.ok) << r.err;
  return counting.writes;
}

TEST(RunFaultTest, AnyWriteThatFailsChangesNothing) {
  const int writes = writes_of_a_run();
  ASSERT_GT(writes, 6) << "the big script alone takes several blocks";
  for (int k = 0; k < writes; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    Bundled p;
    const auto before = p.snapshot();
    FaultyFileSystem faulty;
    faulty.fail_write = k;
    InProcessRun r = run_in(p.root, config(&faulty));
    EXPECT_FALSE(r.ok);
    const bool names_a_file = std::any_of(kOutputs.begin(), kOutputs.end(), [&](const auto& file) {
      return r.err.rfind(file + ": ", 0) == 0;
    });
    EXPECT_TRUE(names_a_file) << r.err;
    EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(p.snapshot(), before);
  }
}

TEST(RunFaultTest, ACommitThatFailsPutsBackWhatIsAlreadyInPlace) {
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(kOutputs[k]);
    Bundled p;
    const auto before = p.snapshot();
    FaultyFileSystem faulty;
    faulty.fail_commit = k;
    faulty.reason = "Input/output error";
    InProcessRun r = run_in(p.root, config(&faulty));
    EXPECT_FALSE(r.ok);
#ifdef _WIN32
    // A replacing rename keeps nothing to go back to.
    if (k > 0) continue;
#endif
    EXPECT_EQ(r.err, kOutputs[k] + ": Input/output error");
    EXPECT_EQ(p.snapshot(), before);
  }
}

// Where no bundle was before the run, none is after it: the bundles
// already created when a later commit fails are removed again.
TEST(RunFaultTest, BundlesTheRunCreatedAreRemovedWhenALaterCommitFails) {
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(kOutputs[k]);
    Project p;
    p.scripts(kNames);
    const auto before = p.snapshot();
    FaultyFileSystem faulty;
    faulty.fail_commit = k;
    faulty.reason = "Input/output error";
    InProcessRun r = run_in(p.root, config(&faulty));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, kOutputs[k] + ": Input/output error");
    EXPECT_EQ(faulty.commits, k + 1);
    EXPECT_EQ(p.snapshot(), before);
    for (const std::string& file : kOutputs) EXPECT_FALSE(exists(p / file)) << file;
    EXPECT_TRUE(temp_files(p.root).empty());
  }
}

#ifndef _WIN32

// A folder put where a bundle was, while the run went on, goes back where it
// was; the bundle already swapped in is swapped back.
TEST(RunFaultTest, FolderPutInPlaceOfABundleStaysAndTheRunFails) {
  Bundled p;
  FaultyFileSystem faulty;
  faulty.before_commit = [&p](int commit) {
    if (commit != 1) return;
    fs::remove(p / "all_test.lua.eng");
    write_file(p / "all_test.lua.eng/data", "precious\n");
  };
  auto before = p.snapshot();
  InProcessRun r = run_in(p.root, config(&faulty));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "all_test.lua.eng: Not a regular file");
  EXPECT_EQ(read_file(p / "all_test.lua.eng/data"), "precious\n");
  EXPECT_EQ(read_file(p / "all_test.lua"), p.old_bundle(0));
  EXPECT_TRUE(temp_files(p.root).empty());
}

// The new bundles are in place: an old one that cannot then be removed is
// a warning that names the file left behind, not a failure.
TEST(RunFaultTest, OldBundleThatCannotBeRemovedIsAWarning) {
  Bundled p;
  FaultyFileSystem faulty;
  std::string left;
  faulty.before_unlink = [&left](const std::string& path) {
    if (!left.empty()) return;
    // A folder where the old bundle waits: it cannot be unlinked.
    left = path;
    fs::rename(path, path + ".moved");
    write_file(path + "/x", "");
  };
  InProcessRun r = run_in(p.root, config(&faulty));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(read_file(p / "all_test.lua"), p.bundle(0, kNames));
  ASSERT_EQ(r.report.warnings.size(), 1u);
  EXPECT_EQ(r.report.warnings[0],
            "warning: all_test.lua: the old file is left as \"" + left + "\": Is a directory");
}

// A bundle with a second hard link is written in place from a staging copy
// beside it; a copy that cannot then be removed is named in a warning, and
// the run stands.
TEST(RunFaultTest, StagingCopyOfAnInPlaceWriteThatCannotBeRemovedIsNamed) {
  Bundled p;
  fs::create_hard_link(p / "all_test.lua.eng", p / "linked.lua");
  FaultyFileSystem faulty;
  std::string left;
  faulty.before_unlink = [&left](const std::string& path) {
    if (!left.empty() || path.find("all_test.lua.eng.lua_bundle-") == std::string::npos) return;
    left = path;
    fs::rename(path, path + ".moved");
    write_file(path + "/x", "");
  };
  InProcessRun r = run_in(p.root, config(&faulty));
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_FALSE(left.empty()) << "no staging copy was removed";
  EXPECT_EQ(read_file(p / "linked.lua"), p.bundle(1, kNames)) << "not written in place";
  ASSERT_EQ(r.report.warnings.size(), 1u);
  EXPECT_EQ(r.report.warnings[0], "warning: all_test.lua.eng: the staging copy is left as \"" +
                                      left + "\": Is a directory");
  EXPECT_EQ(temp_files(p.root), std::vector<std::string>{left}) << "only what is named is left";
}

// --keep-unchanged compares before it stages: an output whose bytes would
// not change gets no temporary file at all, so none can be left; one that
// changes gets one, which goes in its place.
TEST(RunFaultTest, KeepUnchangedStagesOnlyWhatChanges) {
  Bundled p;
  ASSERT_TRUE(run_in(p.root, config(&real_file_system())).ok);
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "one script changed" : "nothing changed");
    if (change) write_file(p / "c.lua.eu", "changed\n");
    const auto before = p.snapshot();
    FaultyFileSystem faulty;
    BundleConfig c = config(&faulty);
    c.mode = Mode::kKeepUnchanged;
    InProcessRun r = run_in(p.root, c);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.report.warnings.empty());
    // The depfile names the same files either way: only the bundle changes.
    EXPECT_EQ(faulty.creates, change ? 1 : 0) << "temporary files made";
    EXPECT_TRUE(temp_files(p.root).empty());
    if (!change) {
      EXPECT_TRUE(p.snapshot() == before) << "an unchanged run changed the folder";
    }
  }
}

#endif  // _WIN32

}  // namespace
