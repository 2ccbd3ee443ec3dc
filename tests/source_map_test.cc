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

}  // namespace
