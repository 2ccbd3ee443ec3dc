// Source maps: the VLQ mappings of a bundle's lines, the sources spelt as
// URL paths from the map's folder.
#include "source_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string map_of(const BundleIndex& index) {
  std::string text, err;
  const bool ok = write_source_map(
      index, "all_test.lua", [](const std::string& path) { return url_path(path); },
      [&text](std::string_view more, std::string*) {
        text.append(more);
        return true;
      },
      &err);
  EXPECT_TRUE(ok) << err;
  return text;
}

TEST(SourceMapTest, OneSegmentForEveryScriptLineAndNoneForTheFrame) {
  BundleIndex index;
  // Lines 1-2 frame, 3-4 a.lua, 5-8 frame; 9-10 frame, 11 b.lua, ...; a
  // third section, a.lua again, whose line 1 is the frame's blank line.
  index.sections = {{"a.lua", 1, 3, 2, 7, false},
                    {"my b.lua", 9, 11, 1, 14, false},
                    {"a.lua", 16, 17, 3, 22, false}};
  index.lines = 23;
  EXPECT_EQ(map_of(index),
            "{\"version\":3,\"file\":\"all_test.lua\",\"sources\":[\"a.lua\",\"my%20b.lua\"],"
            "\"names\":[],\"mappings\":\";;AAAA;AACA;;;;;;;ACDA;;;;;;;ADCA;AACA\"}\n");
}

TEST(SourceMapTest, PathsAsUrlPathsFromTheMapsFolder) {
  EXPECT_EQ(relative_path("/p/out", "/p/src/a.lua"), "../src/a.lua");
  EXPECT_EQ(relative_path("/p", "/p/a.lua"), "a.lua");
  EXPECT_EQ(relative_path("/p/out/deep", "/q/a.lua"), "../../../q/a.lua");
  EXPECT_EQ(url_path("sc/my script#1%.lua"), "sc/my%20script%231%25.lua");
  EXPECT_EQ(url_path("\xC3\xBC.lua"), "%C3%BC.lua");
}

TEST(SourceMapTest, ScriptUrlsAreTheWayFromTheMapsFolder) {
  struct Case {
    const char* cwd;
    const char* map_folder;
    const char* spelled;
    const char* url;
  };
  const Case cases[] = {
      {"/p", "", "a.lua", "a.lua"},
      {"/p", ".", "sc/a b.lua", "sc/a%20b.lua"},
      {"/p", "out", "a.lua", "../a.lua"},
      {"/p", "out/deep", "out/a.lua", "../a.lua"},
      {"/p", "out/deep", "out/deeper/a.lua", "../deeper/a.lua"},
      {"/p", "out/deep", "out/deep/a.lua", "a.lua"},
      {"/p", "out/deep", "outer/a.lua", "../../outer/a.lua"},
      {"/p", "out", "out", "../out"},
      {"/p/game", "..", "a.lua", "game/a.lua"},
      {"/p/game", "../out", "sc/a.lua", "../game/sc/a.lua"},
      {"/p/game", "/q", "a.lua", "../p/game/a.lua"},
      {"/p/game", "/", "a.lua", "p/game/a.lua"},
      {"/p", "out", "../q/a.lua", "../../q/a.lua"},
      {"/p", "out", "./a.lua", "../a.lua"},
      {"/p", "out", "x/../out/a.lua", "a.lua"},
      {"/p", "out", "/p/out/a.lua", "a.lua"},
      {"/p//", "out/", "a.lua", "../a.lua"},
      {"", "out", "sc/a.lua", "sc/a.lua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " " + c.map_folder + " " + c.spelled);
    EXPECT_EQ(ScriptUrls(c.cwd, c.map_folder)(c.spelled), c.url);
  }
}

}  // namespace
