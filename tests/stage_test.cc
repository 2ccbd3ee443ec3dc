// Putting a staged file in place: when the new file may take the old one's
// place, and what a roll-back may and may not undo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "replace_rule.h"
#include "staged_file.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

TEST(ReplaceRuleTest, SwapsOnlyWhatCanBeMadeTheSame) {
  const struct {
    bool exists, beside, metadata, single;
    Replace expected;
  } cases[] = {
      {false, true, false, false, Replace::kSwap},  // nothing to lose
      {true, true, true, true, Replace::kSwap},
      {true, false, true, true, Replace::kInPlace},  // the folder cannot be written
      {true, true, false, true, Replace::kInPlace},  // owner or attributes would be lost
      {true, true, true, false, Replace::kInPlace},  // another hard link would keep the old
  };
  for (const auto& c : cases) {
    ReplaceFacts facts;
    facts.target_exists = c.exists;
    facts.temp_beside = c.beside;
    facts.metadata_kept = c.metadata;
    facts.single_link = c.single;
    EXPECT_EQ(choose_replace(facts), c.expected) << c.exists << c.beside << c.metadata << c.single;
  }
}

#ifdef __linux__

// Stages `bytes` for `path` and commits them.
bool stage_and_commit(const std::string& path, const std::string& bytes, StagedFile* file,
                      std::string* err) {
  if (!file->create(path, err)) return false;
  bool ok = file->write(bytes.data(), bytes.size(), err) && file->close(err) && file->commit(err);
  std::string ignored;
  if (!ok) file->discard(&ignored);
  return ok;
}

TEST(StageTest, RollBackLeavesAnotherRunsFileAlone) {
  TempDir dir;
  const std::string target = dir / "bundle";
  write_file(target, "old\n");
  StagedFile mine(real_file_system(), "");
  std::string err;
  ASSERT_TRUE(stage_and_commit(target, "mine\n", &mine, &err)) << err;
  // Another run finishes its own bundle at the same place.
  StagedFile theirs(real_file_system(), "");
  ASSERT_TRUE(stage_and_commit(target, "theirs\n", &theirs, &err)) << err;
  std::string warning;
  EXPECT_TRUE(theirs.settle(&warning)) << warning;

  std::string why;
  EXPECT_FALSE(mine.restore(&why));
  EXPECT_EQ(why, "replaced by another process meanwhile");
  EXPECT_EQ(read_file(target), "theirs\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

// The room set aside for a new file as large as the old one goes back
// when the new one is smaller: a bundle that shrinks takes only its own.
TEST(StageTest, NewFileSmallerThanTheOldHoldsOnlyItsOwnRoom) {
  TempDir dir;
  const std::string target = dir / "bundle";
  write_file(target, std::string(8 << 20, 'o'));
  StagedFile file(real_file_system(), "");
  std::string err;
  ASSERT_TRUE(stage_and_commit(target, "new\n", &file, &err)) << err;
  std::string warning;
  EXPECT_TRUE(file.settle(&warning)) << warning;
  EXPECT_EQ(read_file(target), "new\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_LE(st.st_blocks * 512, 64 * 1024) << "the old file's size is still held";
}

TEST(StageTest, RollBackPutsTheOldFileBack) {
  TempDir dir;
  const std::string target = dir / "bundle";
  write_file(target, "old\n");
  StagedFile file(real_file_system(), "");
  std::string err, why;
  ASSERT_TRUE(stage_and_commit(target, "new\n", &file, &err)) << err;
  EXPECT_TRUE(file.restore(&why)) << why;
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A folder put where the bundle was, while the run went on, is not swapped
// away under a temporary name.
TEST(StageTest, FolderPutInPlaceOfTheTargetStays) {
  TempDir dir;
  const std::string target = dir / "bundle";
  write_file(target, "old\n");
  StagedFile file(real_file_system(), "");
  std::string err;
  ASSERT_TRUE(file.create(target, &err)) << err;
  fs::remove(target);
  write_file(target + "/data", "precious\n");
  EXPECT_TRUE(file.close(&err)) << err;
  EXPECT_FALSE(file.commit(&err));
  EXPECT_EQ(err, "Not a regular file");
  std::string ignored;
  EXPECT_TRUE(file.discard(&ignored)) << ignored;
  EXPECT_EQ(read_file(target + "/data"), "precious\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StageTest, OverlongTemporaryNameIsNamedInTheMessage) {
  TempDir dir;
  const std::string name(250, 'n');
  const std::string target = dir / name;
  StagedFile file(real_file_system(), "");
  std::string err;
  EXPECT_FALSE(file.create(target, &err));
  EXPECT_EQ(err.rfind("temporary file \"" + target + ".lua_bundle-", 0), 0u) << err;
  EXPECT_NE(err.find(".tmp\": File name too long"), std::string::npos) << err;
}

#endif  // __linux__

}  // namespace
