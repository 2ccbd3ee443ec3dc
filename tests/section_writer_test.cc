#include "section_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using std::string_literals::operator""s;

// Writes the sections of `paths` (relative to dir) to dir/bundle through a
// real temporary file, as the run does.
SectionResult write_bundle(const TempDir& dir, const std::vector<std::string>& paths,
                           std::string* err) {
  BundleStream stream(real_file_system(), "");
  std::string warning;
  if (!stream.open(dir / "bundle", Mode::kWrite, err, &warning))
    return SectionResult::kBundleFailed;
  auto reader = std::make_unique<ScriptReader>(real_file_system(), ReadAhead::kNever);
  for (const std::string& path : paths) {
    const std::vector<std::string> plan = {dir / path};
    reader->plan(plan);
    FileInfo info;
    if (!reader->open(&info, err)) return SectionResult::kScriptFailed;
    SectionResult r = append_section(&stream, dir / path, SectionFrame(), reader.get(), err);
    if (r != SectionResult::kOk) return r;
  }
  bool ok = stream.finish(err) && stream.file().commit(err);
  if (ok) stream.file().settle(&warning);
  return ok ? SectionResult::kOk : SectionResult::kBundleFailed;
}

TEST(AppendSectionTest, FramesScriptBytesUnchanged) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"plain.lua", "print(1)\n"},
      {"empty.lua", ""},
      {"no_final_break.lua", "return 42"},
      {"crlf.lua", "local a = 1\r\nprint(a)\r\n"},
      {"bom.lua", "\xEF\xBB\xBFprint('x')\n\0tail"s},
      {"sub dir/a.lua.eng", "print('eng')\n"},
  };
  std::vector<std::string> paths;
  std::string expected;
  for (const auto& [path, bytes] : scripts) {
    write_file(dir / path, bytes);
    paths.push_back(path);
    expected += section(dir / path, bytes);
  }
  std::string err;
  ASSERT_EQ(write_bundle(dir, paths, &err), SectionResult::kOk) << err;
  EXPECT_EQ(read_file(dir / "bundle"), expected);
}

TEST(AppendSectionTest, EmptyScriptIsTwentyOneBytesAndItsPath) {
  TempDir dir;
  write_file(dir / "e", "");
  std::string err;
  ASSERT_EQ(write_bundle(dir, {"e"}, &err), SectionResult::kOk) << err;
  const std::string path = dir / "e";
  EXPECT_EQ(read_file(dir / "bundle"), "-- Start " + path + "\n\n\n\n-- End\n\n");
  EXPECT_EQ(read_file(dir / "bundle").size(), 21 + path.size());
}

// Sections larger than the output buffer, and runs of small ones that fill
// it, go out whole and in order.
TEST(AppendSectionTest, LargeAndManyScriptsKeepTheirOrder) {
  TempDir dir;
  std::vector<std::string> paths;
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    const std::string name = std::to_string(i) + ".lua";
    std::string bytes = (i % 97 == 5)
                            ? std::string(BundleStream::kBlock + 3, char('a' + i % 26))
                            : std::string(static_cast<size_t>(i * 37 % 9000), char('A' + i % 26));
    write_file(dir / name, bytes);
    paths.push_back(name);
    expected += section(dir / name, bytes);
  }
  std::string err;
  ASSERT_EQ(write_bundle(dir, paths, &err), SectionResult::kOk) << err;
  EXPECT_TRUE(read_file(dir / "bundle") == expected);
}

TEST(AppendSectionTest, UnreadableScriptIsTheScriptsFault) {
  TempDir dir;
  write_file(dir / "a.lua", "x\n");
  write_file(dir / "folder/inside", "");
  struct {
    const char* path;
    const char* reason;
  } cases[] = {{"missing.lua", "No such file or directory"}, {"folder", "Is a directory"}};
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(write_bundle(dir, {"a.lua", c.path}, &err), SectionResult::kScriptFailed);
    EXPECT_EQ(err, c.reason);
    EXPECT_FALSE(exists(dir / "bundle"));
  }
}

}  // namespace
