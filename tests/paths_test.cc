#include "paths.h"

#include <gtest/gtest.h>

namespace {

TEST(PathsTest, SpeltFromTheStartFolder) {
  EXPECT_EQ(spelled_from("", "a.lua"), "a.lua");
  EXPECT_EQ(spelled_from("src", "a.lua"), "src/a.lua");
  EXPECT_EQ(spelled_from("src/", "a.lua"), "src/a.lua");
  EXPECT_EQ(spelled_from("/abs/src", "a.lua"), "/abs/src/a.lua");
  EXPECT_EQ(spelled_from("src", "/usr/share/x.lua"), "/usr/share/x.lua");
}

TEST(PathsTest, NormalizedAsNinjaAndMakeSpellThem) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"a.lua", "a.lua"},
      {"./a.lua", "a.lua"},
      {"src/../out/all_test.lua", "out/all_test.lua"},
      {"sub/.././sub/out/all_test.lua", "sub/out/all_test.lua"},
      {"a//b/", "a/b"},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../..", ".."},
      {"a/..", "."},
      {".", "."},
      {"", "."},
      {"/abs/./x/../y", "/abs/y"},
      {"/../x", "/x"},
#ifndef _WIN32
      {"//x", "/x"},  // on Windows the start of a network path
#endif
      {"my game/../my game/a b.lua", "my game/a b.lua"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_path(c.path), c.normal) << c.path;
    EXPECT_EQ(is_normal(c.path), c.normal == std::string(c.path)) << c.path;
    // Spelt from any folder, a path is folded exactly as its joined
    // spelling would be, whether or not it needed folding; one that names
    // a folder by how it ends goes on naming one, and an empty name stays
    // empty, naming nothing.
    const std::string path = c.path;
    const std::string last =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const bool folder = !path.empty() && (last.empty() || last == "." || last == "..");
    for (const char* prefix : {"", "src", "src/..", "../up", "/abs", "/abs/../x", "/"}) {
      std::string expected = normalize_path(spelled_from(prefix, path));
      if (path.empty()) expected.clear();
      const bool fast = expected == spelled_from(prefix, path);
      if (folder && !fast && expected.back() != '/') expected += '/';
      EXPECT_EQ(shown_path(prefix, path), expected) << prefix << " + " << path;
    }
  }
}

#ifdef _WIN32
TEST(PathsTest, WindowsSpellings) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"proj\\out\\..\\all_test.lua", "proj/all_test.lua"},
      {"C:\\x\\..\\y", "C:/y"},
      {"C:..\\y", "C:../y"},
      {"\\\\server\\share\\..\\x", "//server/share/x"},
      {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\x\\..\\y"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path), c.normal) << c.path;
  // Joined under a long-path prefix, with its own separator only.
  EXPECT_EQ(spelled_from("\\\\?\\Z:\\game\\out", "all_test.lua"),
            "\\\\?\\Z:\\game\\out\\all_test.lua");
  EXPECT_EQ(spelled_from("\\\\?\\Z:\\game\\", "scripts/a.lua"), "\\\\?\\Z:\\game\\scripts\\a.lua");
  EXPECT_EQ(spelled_from("proj\\", "a.lua"), "proj\\a.lua");
}
#endif

}  // namespace
