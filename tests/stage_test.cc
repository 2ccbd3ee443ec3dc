// Putting a staged file in place: when the new file may take the old one's
// place, and what a roll-back may and may not undo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "process.h"
#include "staged_file.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

#ifdef __linux__

// The system's files, with what the user may not do said by the test:
// write the target, make a file in its folder (but the staging folder), or
// give a new file the target's owner, group and attributes (another user's
// file). Its looks at names are counted.
class PlanFileSystem : public SystemFileSystem {
 public:
  enum class Denied { kNothing, kFile, kFolder, kMetadata } denied = Denied::kNothing;
  std::string staging;
  int stats = 0;

  bool stat(const std::string& path, bool follow, FileInfo* info, std::string* err,
            FileFailure* failure = nullptr) override {
    ++stats;
    return SystemFileSystem::stat(path, follow, info, err, failure);
  }
  bool may_write(const std::string& path, std::string* err) override {
    if (denied != Denied::kFile) return SystemFileSystem::may_write(path, err);
    *err = "Permission denied";
    return false;
  }
  bool create(const std::string& path, unsigned mode, OsHandle* handle, std::string* err,
              FileFailure* failure) override {
    if (denied != Denied::kFolder || path.rfind(staging + "/", 0) == 0)
      return SystemFileSystem::create(path, mode, handle, err, failure);
    *err = "Permission denied";
    *failure = FileFailure::kDenied;
    return false;
  }
  bool copy_metadata(const std::string& old_path, const FileInfo& old, OsHandle to) override {
    return denied != Denied::kMetadata && SystemFileSystem::copy_metadata(old_path, old, to);
  }
  std::string staging_dir() override { return staging; }
};

// The old bytes, with these permission bits.
void old_file(const std::string& path, unsigned mode) {
  write_file(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// What one look at the target decides: whether the new file takes its
// place or its bytes go into it, where the temporary file is made and the
// mode the result has; or that it is refused before anything is made.
TEST(ReplaceRuleTest, OneLookAtTheTargetDecidesHowItIsReplaced) {
  using Denied = PlanFileSystem::Denied;
  using Put = StagedFile::Put;
  enum class Where { kNowhere, kBeside, kStaging };
  const unsigned new_mode = 0666 & ~process_umask();
  const struct {
    const char* what;
    // Makes what is at `target`, with `other` a folder elsewhere.
    void (*make)(const std::string& target, const std::string& other);
    Denied denied;
    std::string err;  // empty: staged and put in place
    Where where;
    Put put;
    unsigned mode;  // of the file put in place
  } cases[] = {
      {"no file yet", [](const std::string&, const std::string&) {}, Denied::kNothing, "",
       Where::kBeside, Put::kCreated, new_mode},
      {"a file of one link", [](const std::string& t, const std::string&) { old_file(t, 0640); },
       Denied::kNothing, "", Where::kBeside, Put::kSwapped, 0640},
      // Never set-user-ID; the sticky bit stays.
      {"a set-user-ID file", [](const std::string& t, const std::string&) { old_file(t, 05755); },
       Denied::kNothing, "", Where::kBeside, Put::kSwapped, 01755},
      {"a file of two links",
       [](const std::string& t, const std::string& o) {
         old_file(t, 0640);
         fs::create_hard_link(t, o + "/link");
       },
       Denied::kNothing, "", Where::kBeside, Put::kWritten, 0640},
      {"a file whose owner or attributes a new file cannot have",
       [](const std::string& t, const std::string&) { old_file(t, 0640); }, Denied::kMetadata, "",
       Where::kBeside, Put::kWritten, 0640},
      {"a file in a folder the user may not write",
       [](const std::string& t, const std::string&) { old_file(t, 0640); }, Denied::kFolder, "",
       Where::kStaging, Put::kWritten, 0640},
      {"a link to a file in another folder",
       [](const std::string& t, const std::string& o) {
         old_file(o + "/real", 0600);
         fs::create_symlink(o + "/real", t);
       },
       Denied::kNothing, "", Where::kBeside, Put::kSwapped, 0600},
      {"a file the user may not write",
       [](const std::string& t, const std::string&) { old_file(t, 0640); }, Denied::kFile,
       "Permission denied", Where::kNowhere, Put::kNot, 0},
      {"no file yet, in a folder the user may not write",
       [](const std::string&, const std::string&) {}, Denied::kFolder,
       "directory \"DIR/\": Permission denied", Where::kNowhere, Put::kNot, 0},
      {"a folder", [](const std::string& t, const std::string&) { fs::create_directory(t); },
       Denied::kNothing, "Is a directory", Where::kNowhere, Put::kNot, 0},
      {"a FIFO", [](const std::string& t, const std::string&) { mkfifo(t.c_str(), 0644); },
       Denied::kNothing, "Not a regular file", Where::kNowhere, Put::kNot, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, other, staging;
    const std::string target = dir / "bundle";
    c.make(target, other.path());
    const auto before = snapshot(dir.path());
    const bool link = fs::is_symlink(target);
    PlanFileSystem files;
    files.denied = c.denied;
    files.staging = staging.path();
    StagedFile file(files, "");
    std::string err;
    const bool created = file.create(target, &err);
    EXPECT_EQ(files.stats, 1) << "looks at the target";
    if (!c.err.empty()) {
      EXPECT_FALSE(created);
      std::string want = c.err;
      if (const size_t at = want.find("DIR"); at != std::string::npos)
        want.replace(at, 3, dir.path());
      EXPECT_EQ(err, want);
      EXPECT_EQ(snapshot(dir.path()), before);
      EXPECT_TRUE(temp_files(staging.path()).empty());
      continue;
    }
    ASSERT_TRUE(created) << err;
    // Links followed: the file really written.
    const std::string real = fs::weakly_canonical(target);
    EXPECT_EQ(file.target(), real);
    const std::string temp_prefix =
        c.where == Where::kBeside ? real + ".lua_bundle-" : staging.path() + "/lua_bundle-";
    EXPECT_EQ(file.temp().rfind(temp_prefix, 0), 0u) << file.temp();
    struct stat old = {};
    const bool existed = ::stat(real.c_str(), &old) == 0;
    ASSERT_TRUE(file.write("new\n", 4, &err) && file.close(&err) && file.ready(&err) &&
                file.commit(&err))
        << err;
    EXPECT_EQ(file.put(), c.put);
    std::string warning;
    EXPECT_TRUE(file.settle(&warning)) << warning;
    struct stat now = {};
    ASSERT_EQ(::stat(real.c_str(), &now), 0);
    EXPECT_EQ(read_file(real), "new\n");
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    // Written in place, it is the same file, and every link to it sees the
    // new bytes; put in its place, a new one. A symbolic link stays one.
    if (existed) {
      EXPECT_EQ(now.st_ino == old.st_ino, c.put == Put::kWritten);
    }
    if (exists(other / "link")) {
      EXPECT_EQ(read_file(other / "link"), "new\n");
    }
    EXPECT_EQ(fs::is_symlink(target), link);
    for (const TempDir* folder : {&dir, &other, &staging})
      EXPECT_TRUE(temp_files(folder->path()).empty()) << folder->path();
  }
}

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
