// Bundle lines back to script lines, from the bundle alone.
#include "locate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "in_process_run.h"
#include "locate_filter.h"
#include "test_util.h"

namespace {

using std::string_literals::operator""s;

// A bundle of scripts of every shape, written by the tool and then moved to
// a folder where none of the scripts are.
struct Bundled {
  TempDir dir;
  Bundled() {
    TempDir project;
    const std::pair<const char*, std::string> scripts[] = {
        {"plain.lua", "a = 1\nb = 2\n"},
        {"no_break.lua", "return 42"},
        {"crlf.lua", "x = 1\r\ny = 2\r\n"},
        {"empty.lua", ""},
        {"frames.lua", "-- End\n\n-- Start fake.lua\n\nz = 3\n"},
        {"blank_end.lua", "w = 1\n\n"},
    };
    std::string list = "return {\n";
    for (const auto& [name, body] : scripts) {
      list += "  \""s + name + "\",\n";
      for (size_t i = 0; i < kEditionCount; ++i) write_file(project / (name + suffix(i)), body);
    }
    write_file(project / "Lua/Lua.lua", list + "}\n");
    InProcessRun r = run_in(project.path());
    EXPECT_TRUE(r.ok) << r.err;
    for (size_t i = 0; i < kEditionCount; ++i)
      write_file(dir / bundle_name(i), read_file(project / bundle_name(i)));
  }
};

std::string describe(const LinePlace& place) {
  switch (place.kind) {
    case LinePlace::Kind::kScript:
      return place.section->path + ":" + std::to_string(place.line);
    case LinePlace::Kind::kStartLine:
      return "start of " + place.section->path;
    case LinePlace::Kind::kBlankLine:
      return "blank of " + place.section->path;
    case LinePlace::Kind::kEndLine:
      return "end of " + place.section->path;
    case LinePlace::Kind::kPastTheEnd:
      break;
  }
  return "past the end";
}

TEST(LocateTest, EveryLineOfABundleOfEveryShape) {
  Bundled b;
  BundleIndex index;
  std::string err;
  ASSERT_TRUE(index_bundle(b.dir / "all_test.lua.eng", &index, &err)) << err;
  const char* expected[] = {
      "past the end",  // line 0
      "start of plain.lua.eng",
      "blank of plain.lua.eng",
      "plain.lua.eng:1",
      "plain.lua.eng:2",
      "blank of plain.lua.eng",
      "blank of plain.lua.eng",
      "end of plain.lua.eng",
      "blank of plain.lua.eng",  // 8
      "start of no_break.lua.eng",
      "blank of no_break.lua.eng",
      "no_break.lua.eng:1",
      "blank of no_break.lua.eng",
      "end of no_break.lua.eng",
      "blank of no_break.lua.eng",  // 14
      "start of crlf.lua.eng",
      "blank of crlf.lua.eng",
      "crlf.lua.eng:1",
      "crlf.lua.eng:2",
      "blank of crlf.lua.eng",
      "blank of crlf.lua.eng",
      "end of crlf.lua.eng",
      "blank of crlf.lua.eng",  // 22
      "start of empty.lua.eng",
      "blank of empty.lua.eng",
      "blank of empty.lua.eng",
      "blank of empty.lua.eng",
      "end of empty.lua.eng",
      "blank of empty.lua.eng",  // 28
      "start of frames.lua.eng",
      "blank of frames.lua.eng",
      "frames.lua.eng:1",
      "frames.lua.eng:2",
      "frames.lua.eng:3",
      "frames.lua.eng:4",
      "frames.lua.eng:5",
      "blank of frames.lua.eng",
      "blank of frames.lua.eng",
      "end of frames.lua.eng",
      "blank of frames.lua.eng",  // 39
      "start of blank_end.lua.eng",
      "blank of blank_end.lua.eng",
      "blank_end.lua.eng:1",
      "blank_end.lua.eng:2",
      "blank of blank_end.lua.eng",
      "blank of blank_end.lua.eng",
      "end of blank_end.lua.eng",
      "blank of blank_end.lua.eng",  // 47
      "past the end",
  };
  for (uint64_t line = 0; line < std::size(expected); ++line)
    EXPECT_EQ(describe(locate_line(index, line)), expected[line]) << "line " << line;
  EXPECT_EQ(index.lines, 47u);
}

TEST(LocateTest, WhatIsNotABundle) {
  TempDir dir;
  const struct {
    std::string bytes, err;
  } cases[] = {
      {"print(1)\n", "not a bundle (line 1 is not a start line)"},
      {"-- Start a.lua\nx\n", "not a bundle (line 2 should be blank)"},
      {"-- Start a.lua\n\nx = 1\n", "not a bundle (line 3 has no end line for \"a.lua\")"},
      {"-- Start a.lua\n\nx\n\n-- End\n", "not a bundle (line 5 has no end line for \"a.lua\")"},
      {"-- Start a.lua\n\nx\n\n-- End\n\nmore", "not a bundle (line 7 has no line feed)"},
  };
  for (const auto& c : cases) {
    write_file(dir / "b", c.bytes);
    BundleIndex index;
    std::string err;
    EXPECT_FALSE(index_bundle(dir / "b", &index, &err)) << c.bytes;
    EXPECT_EQ(err, c.err);
  }
  write_file(dir / "empty", "");
  BundleIndex index;
  std::string err;
  EXPECT_TRUE(index_bundle(dir / "empty", &index, &err)) << err;
  EXPECT_EQ(locate_line(index, 1).kind, LinePlace::Kind::kPastTheEnd);
}

// The filter over a string, read `step` bytes at a time.
std::string filter_string(const std::string& in, size_t step) {
  size_t at = 0;
  auto read = [&](char* buf, size_t n, size_t* got, std::string*) {
    *got = std::min({n, step, in.size() - at});
    std::copy(in.data() + at, in.data() + at + *got, buf);
    at += *got;
    return true;
  };
  std::string out;
  auto write = [&out](std::string_view bytes, std::string*) {
    out.append(bytes);
    return true;
  };
  BundleIndexes indexes;
  bool reading = false;
  std::string err;
  EXPECT_TRUE(filter_places(read, write, &indexes, "", &reading, &err)) << err;
  return out;
}

TEST(LocateFilterTest, RewritesOnlyPlacesInBundles) {
  Bundled b;
  const std::string place = b.dir / "all_test.lua";
  const struct {
    std::string in, out;
  } cases[] = {
      {"lua5.4: all_test.lua:4: boom\n", "lua5.4: plain.lua:2: boom\n"},
      {"\tall_test.lua.eu:17: in function 'f'\n", "\tcrlf.lua.eu:1: in function 'f'\n"},
      {"lua5.4: " + place + ":11: x\n", "lua5.4: no_break.lua:1: x\n"},
      // Lua's form for a long name: "..." and the tail.
      {"..." + place.substr(place.size() - 20) + ":34: in main chunk\n",
       "frames.lua:4: in main chunk\n"},
      {"all_test.lua:1: a frame line stays\n", "all_test.lua:1: a frame line stays\n"},
      {"other.lua:4: not a bundle\n", "other.lua:4: not a bundle\n"},
      {"missing/all_test.lua:4: unknown\n", "missing/all_test.lua:4: unknown\n"},
      {"all_test.lua:4 no colon after\n", "all_test.lua:4 no colon after\n"},
      {"two all_test.lua:3: and all_test.lua.eng:4: here",
       "two plain.lua:1: and plain.lua.eng:2: here"},
      {"\x1b[1mbytes\xff pass\r\n", "\x1b[1mbytes\xff pass\r\n"},
  };
  CurrentDir here(b.dir.path());
  for (const auto& c : cases) {
    // Fed in small reads, so that lines are split across them.
    for (size_t step : {size_t{1}, size_t{7}, c.in.size()}) {
      EXPECT_EQ(filter_string(c.in, step), c.out) << "reads of " << step;
    }
  }
}

}  // namespace
