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

}  // namespace
