// Every read of a run failing in turn, through each way the scripts are
// read: plainly, ahead through the ring, and on plainly past what the ring
// read ahead; and the ring refusing a submission. A read that fails is a
// failed run with one message that names the file and the reason, and
// leaves the folder exactly as it was; a refused ring is a run that reads
// plainly and writes the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "in_process_run.h"
#include "project.h"

namespace {

// A long list's worth of plans when read ahead (the first plan holds one
// name, the next ones eight), with a script in the middle longer than the
// ring reads ahead and than a bundle's block.
std::vector<std::string> names_of_the_list() {
  std::vector<std::string> names = {"first.lua", "big.lua"};
  for (int i = 0; i < 8; ++i) names.push_back("s" + std::to_string(i) + ".lua");
  names.push_back("last.lua");
  return names;
}

const std::vector<std::string> kNames = names_of_the_list();

struct Listed : Project {
  Listed() {
    for (const std::string& name : kNames)
      script(name, name == "big.lua" ? std::string(600 * 1024, 'b') + "\n" : name + "()\n");
    list_names(kNames);
    old_bundles();
  }
};

BundleConfig config(FileSystem* fs, ReadAhead ahead) {
  BundleConfig c;
  c.fs = fs;
  c.read_ahead = ahead;
  return c;
}

// What a run says when a read of `path` fails with `reason`: the list, or
// a script with the line that names it.
std::string message_for(const std::string& path, const std::string& reason) {
  if (path == "Lua/Lua.lua") return path + ": " + reason;
  for (size_t n = 0; n < kNames.size(); ++n)
    for (size_t i = 0; i < kEditionCount; ++i)
      if (path == kNames[n] + suffix(i))
        return "Lua/Lua.lua:" + std::to_string(n + 2) + ": \"" + path + "\": " + reason;
  ADD_FAILURE() << "a read of a file the run should not read: \"" << path << "\"";
  return "";
}

// A run that goes through, counted.
FaultyFileSystem counted_run(ReadAhead ahead) {
  Listed p;
  FaultyFileSystem counting;
  InProcessRun r = run_in(p.root, config(&counting, ahead));
  EXPECT_TRUE(r.ok) << r.err;
  return counting;
}

bool have_ring() { return real_file_system().ring() != nullptr; }

// How many of these reads are of `path`.
int reads_of(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<int>(std::count(paths.begin(), paths.end(), path));
}

TEST(ReadFaultTest, AnyReadThatFailsChangesNothing) {
  const struct {
    const char* reader;
    ReadAhead ahead;
  } readers[] = {
      // Every script at its turn.
      {"plain", ReadAhead::kNever},
      // Scripts read ahead through the ring, and what is past the ring's
      // read of a long script, or past the plan's room, read on plainly;
      // without a ring, all of it plainly.
      {"ahead", ReadAhead::kAlways},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.reader);
    const FaultyFileSystem good = counted_run(reader.ahead);
    // A script's reads past its first are the middle of it, and read on
    // past what the ring read ahead; a script neither first nor last in the
    // list is in the middle of the list, unless the ring read it whole.
    EXPECT_GE(reads_of(good.read_paths, "big.lua"), 2) << "reads in the middle of a script";
    if (reader.ahead == ReadAhead::kNever || !good.ring_made) {
      EXPECT_GE(reads_of(good.read_paths, "s3.lua.eng"), 1) << "reads in the middle of the list";
    }
    for (int k = 0; k < good.reads; ++k) {
      SCOPED_TRACE("read " + std::to_string(k));
      Listed p;
      const auto before = p.snapshot();
      FaultyFileSystem faulty;
      faulty.fail_read = k;
      faulty.reason = "Input/output error";
      InProcessRun r = run_in(p.root, config(&faulty, reader.ahead));
      EXPECT_FALSE(r.ok);
      ASSERT_GT(faulty.read_paths.size(), static_cast<size_t>(k));
      EXPECT_EQ(r.err, message_for(faulty.read_paths[k], "Input/output error"));
      EXPECT_EQ(p.snapshot(), before);
    }
  }
}

TEST(ReadFaultTest, AnyRingReadThatFailsIsReportedAndChangesNothing) {
  if (!have_ring()) GTEST_SKIP() << "no io_uring in this build or on this kernel";
  const FaultyFileSystem good = counted_run(ReadAhead::kAlways);
  ASSERT_TRUE(good.ring_made);
  // The ring reads the start of each script; past it, the reads on are
  // the plain reads above.
  EXPECT_EQ(reads_of(good.ring_read_paths, "s3.lua.eng"), 1) << "reads in the middle of the list";
  for (int k = 0; k < good.ring_reads; ++k) {
    SCOPED_TRACE("ring read " + std::to_string(k));
    Listed p;
    const auto before = p.snapshot();
    FaultyFileSystem faulty;
    faulty.fail_ring_read = k;
    InProcessRun r = run_in(p.root, config(&faulty, ReadAhead::kAlways));
    EXPECT_FALSE(r.ok);
    ASSERT_GT(faulty.ring_read_paths.size(), static_cast<size_t>(k));
    EXPECT_EQ(r.err, message_for(faulty.ring_read_paths[k], "Input/output error"));
    // Not read again, through the ring or plainly.
    EXPECT_LE(faulty.ring_reads, good.ring_reads);
    EXPECT_LE(faulty.reads, good.reads);
    EXPECT_EQ(p.snapshot(), before);
  }
}

// A ring refused half-way, as a seccomp filter may refuse io_uring_enter:
// the rest of the run reads plainly, the ring is not tried again, and the
// bundles hold the same bytes as those of a run that never read ahead.
TEST(ReadFaultTest, RefusedSubmissionFallsBackToPlainReads) {
  if (!have_ring()) GTEST_SKIP() << "no io_uring in this build or on this kernel";
  Listed plain;
  InProcessRun expected = run_in(plain.root, config(&real_file_system(), ReadAhead::kNever));
  ASSERT_TRUE(expected.ok) << expected.err;
  const FaultyFileSystem good = counted_run(ReadAhead::kAlways);
  ASSERT_TRUE(good.ring_made);
  ASSERT_GE(good.submissions, 4) << "opens and reads of more than one plan";
  for (int k = 0; k < good.submissions; ++k) {
    SCOPED_TRACE("submission " + std::to_string(k));
    Listed p;
    FaultyFileSystem faulty;
    faulty.refuse_submission = k;
    InProcessRun r = run_in(p.root, config(&faulty, ReadAhead::kAlways));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.echo, expected.echo);
    EXPECT_EQ(faulty.submissions, k + 1) << "the ring is used again after a refusal";
    EXPECT_GT(faulty.reads, good.reads) << "nothing read plainly";
    for (size_t i = 0; i < kEditionCount; ++i)
      EXPECT_EQ(read_file(p / bundle_name(i)), read_file(plain / bundle_name(i))) << bundle_name(i);
    EXPECT_TRUE(temp_files(p.root).empty());
  }
}

}  // namespace
