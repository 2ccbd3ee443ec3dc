// The set of paths the depfile and the maps keep: paths of any length,
// copied into its blocks or kept where their owner holds them.
#include "path_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PathSetTest, HoldsPathsOfAnyLengthCopiedOrKept) {
  const std::string kept_text = "kept/a.lua kept/b.lua";
  const std::string_view a(kept_text.data(), 10), b(kept_text.data() + 11, 10);
  const std::string longer_than_a_block(300 << 10, 'x');
  PathSet set;
  EXPECT_TRUE(set.add(""));
  EXPECT_TRUE(set.add_kept(a));
  EXPECT_TRUE(set.add("short"));
  EXPECT_TRUE(set.add(longer_than_a_block));
  EXPECT_TRUE(set.add("after the long one"));
  // A kept path and a copied one are the same path.
  EXPECT_FALSE(set.add("kept/a.lua"));
  size_t index = 99;
  EXPECT_FALSE(set.add_kept(longer_than_a_block, &index));
  EXPECT_EQ(index, 3u);
  EXPECT_TRUE(set.add_kept(b, &index));
  EXPECT_EQ(index, 5u);
  const std::vector<std::string> expected = {
      "", "kept/a.lua", "short", longer_than_a_block, "after the long one", "kept/b.lua"};
  ASSERT_EQ(set.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(set[i], expected[i]) << i;
  // Kept by view: the owner's bytes, not a copy.
  EXPECT_EQ(set[1].data(), kept_text.data());
  for (const std::string& path : expected) EXPECT_TRUE(set.contains(path));
  EXPECT_FALSE(set.contains("kept/c.lua"));
}

}  // namespace
