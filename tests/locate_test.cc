// Bundle lines back to script lines, from the bundle alone.
#include "locate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "in_process_run.h"
#include "locate_filter.h"
#include "project.h"
#include "test_util.h"

namespace {

using std::string_literals::operator""s;

// A bundle of scripts of every shape, written by the tool and then moved to
// a folder where none of the scripts are.
struct Bundled {
  TempDir dir;
  Bundled() {
    TempDir project;
    write_every_shape(project.path());
    InProcessRun r = run_in(project.path());
    EXPECT_TRUE(r.ok) << r.err;
    copy_bundles(project.path(), dir.path());
  }
};

std::string describe(const LinePlace& place) {
  switch (place.kind) {
    case LinePlace::Kind::kScript:
      return place.section->path + ":" + std::to_string(place.line);
    case LinePlace::Kind::kStart:
      return "start of " + place.section->path;
    case LinePlace::Kind::kBlank:
      return "blank of " + place.section->path;
    case LinePlace::Kind::kWrap:
      return "wrap of " + place.section->path;
    case LinePlace::Kind::kEnd:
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
  ASSERT_TRUE(index_bundle(real_file_system(), b.dir / "all_test.lua.eng", &index, &err)) << err;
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
    EXPECT_FALSE(index_bundle(real_file_system(), dir / "b", &index, &err)) << c.bytes;
    EXPECT_EQ(err, c.err);
  }
  write_file(dir / "empty", "");
  BundleIndex index;
  std::string err;
  EXPECT_TRUE(index_bundle(real_file_system(), dir / "empty", &index, &err)) << err;
  EXPECT_EQ(locate_line(index, 1).kind, LinePlace::Kind::kPastTheEnd);
}

// The filter over a string, read `step` bytes at a time.
// What the filter makes of all that `read` gives, from the working folder.
std::string filtered(const ReadBytes& read) {
  std::string out;
  auto write = [&out](std::string_view bytes, std::string*) {
    out.append(bytes);
    return true;
  };
  BundleIndexes indexes(real_file_system(), "");
  bool reading = false;
  std::string err;
  EXPECT_TRUE(filter_places(read, write, &indexes, &reading, &err)) << err;
  return out;
}

std::string filter_string(const std::string& in, size_t step) {
  size_t at = 0;
  return filtered([&](char* buf, size_t n, size_t* got, std::string*) {
    *got = std::min({n, step, in.size() - at});
    std::copy(in.data() + at, in.data() + at + *got, buf);
    at += *got;
    return true;
  });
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
      // A zero byte names no file: the system would stop the name there and
      // open the bundle before it; the place is passed on as it came.
      {"all_test.lua\0/all_test.lua:4: x\n"s, "all_test.lua\0/all_test.lua:4: x\n"s},
  };
  CurrentDir here(b.dir.path());
  for (const auto& c : cases) {
    // Fed in small reads, so that lines are split across them.
    for (size_t step : {size_t{1}, size_t{7}, c.in.size()}) {
      EXPECT_EQ(filter_string(c.in, step), c.out) << "reads of " << step;
    }
  }
}

// Lines are counted as Lua's lexer counts them: a lone CR, and an LF CR
// pair, end a line as LF and CR LF do; a script that starts with a CR has
// its line 1 on the frame's blank line.
TEST(LocateTest, LinesAreCountedAsLuaCountsThem) {
  TempDir dir;
  const struct {
    const char* what;
    std::string script;
    std::vector<std::string> lines;  // what each bundle line from the script's first is
  } cases[] = {
      {"CR", "a\rb\rc", {"s:1", "s:2", "s:3", "blank", "end", "blank"}},
      {"LF CR", "a\n\rb\n\r", {"s:1", "s:2", "blank", "blank", "end"}},
      {"CR LF", "a\r\nb\r\n", {"s:1", "s:2", "blank", "blank", "end"}},
      {"mixed", "a\rb\nc\r\nd\n\re", {"s:1", "s:2", "s:3", "s:4", "s:5", "blank", "end"}},
      {"starting with CR", "\rx\r", {"s:2", "blank", "end", "blank"}},
      {"CR CR", "\r\rx", {"s:2", "s:3", "blank", "end", "blank"}},
      // The frame's line feed takes the CR, the script's own LF then ends a
      // line of its own: it comes out the same.
      {"CR LF first", "\r\nx\r", {"s:1", "s:2", "blank", "end", "blank"}},
      {"a zero byte", "\x01\n\x04\0"s, {"s:1", "s:2", "blank", "end", "blank"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "b", section("s", c.script));
    BundleIndex index;
    std::string err;
    ASSERT_TRUE(index_bundle(real_file_system(), dir / "b", &index, &err)) << err;
    std::vector<std::string> got;
    for (uint64_t line = 3; line < 3 + c.lines.size(); ++line) {
      const LinePlace place = locate_line(index, line);
      got.push_back(place.kind == LinePlace::Kind::kScript ? "s:" + std::to_string(place.line)
                    : place.kind == LinePlace::Kind::kEnd  ? "end"
                                                           : "blank");
    }
    EXPECT_EQ(got, c.lines);
  }
}

// A last script that holds the end frame and a start line of its own, and
// no line feed after them: the one framing that reads the whole file is
// taken.
TEST(LocateTest, BundleReadByTheFramingThatReadsItWhole) {
  TempDir dir;
  const std::string tricky = "x = 1\n\n-- End\n\n-- Start fake.lua";
  write_file(dir / "b", section("a.lua", "a = 1\n") + section("last.lua", tricky));
  BundleIndex index;
  std::string err;
  ASSERT_TRUE(index_bundle(real_file_system(), dir / "b", &index, &err)) << err;
  ASSERT_EQ(index.sections.size(), 2u);
  const char* expected[] = {
      "start of last.lua", "blank of last.lua", "last.lua:1",   "last.lua:2",         // 8 to 11
      "last.lua:3",        "last.lua:4",        "last.lua:5",   "blank of last.lua",  // to 15
      "end of last.lua",   "blank of last.lua", "past the end",
  };
  for (uint64_t line = 8; line < 8 + std::size(expected); ++line)
    EXPECT_EQ(describe(locate_line(index, line)), expected[line - 8]) << "line " << line;
  EXPECT_EQ(index.sections[1].script_lines, 5u);
  // And a bundle whose last script ends in a start line and one line feed.
  write_file(dir / "b", section("a.lua", "x\n\n-- End\n\n-- Start y.lua\n"));
  ASSERT_TRUE(index_bundle(real_file_system(), dir / "b", &index, &err)) << err;
  ASSERT_EQ(index.sections.size(), 1u);
  EXPECT_EQ(describe(locate_line(index, 7)), "a.lua:5");
}

// Places are found wherever they stand in a line, inside <...> too, and a
// path may hold spaces: the longest that ends in a bundle's name and is one
// is taken.
TEST(LocateFilterTest, PlacesAnywhereAndPathsWithSpaces) {
  Bundled b;
  write_file(b.dir / "my game/all_test.lua", read_file(b.dir / "all_test.lua"));
  CurrentDir here(b.dir.path());
  const struct {
    std::string in, out;
  } cases[] = {
      {"\tin function <all_test.lua:4>\n", "\tin function <plain.lua:2>\n"},
      {"in function <all_test.lua:4>: x\n", "in function <plain.lua:2>: x\n"},
      {"all_test.lua:4> no < before\n", "all_test.lua:4> no < before\n"},
      {"lua5.4: my game/all_test.lua:17: boom\n", "lua5.4: crlf.lua:1: boom\n"},
      {"\"my game/all_test.lua:17: x\"\n", "\"crlf.lua:1: x\"\n"},
      {"x my game/all_test.lua:17:\n", "x crlf.lua:1:\n"},
      {"a game/all_test.lua:17: not a bundle named so\n",
       "a game/all_test.lua:17: not a bundle named so\n"},
      {"luacheck: all_test.lua:4:7: unused\n", "luacheck: plain.lua:2:7: unused\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_string(c.in, 5), c.out) << c.in;
}

// Lua's "...tail" names a bundle below the working folder, however deep;
// a tail that two bundles share is left as it is.
TEST(LocateFilterTest, TailsAreFoundBelowTheWorkingFolder) {
  Bundled b;
  TempDir root;
  write_file(root / "games/alpha/build/all_test.lua", read_file(b.dir / "all_test.lua"));
  write_file(root / "games/beta/build/all_test.lua", read_file(b.dir / "all_test.lua"));
  CurrentDir here(root.path());
  EXPECT_EQ(filter_string("lua5.4: ...pha/build/all_test.lua:4: boom\n", 64),
            "lua5.4: plain.lua:2: boom\n");
  EXPECT_EQ(filter_string("lua5.4: ...a/build/all_test.lua:4: boom\n", 64),
            "lua5.4: ...a/build/all_test.lua:4: boom\n")
      << "alpha and beta both end so";
  // The script found beside the bundle is named from where the user stands.
  write_file(root / "games/alpha/build/plain.lua", "-- any bytes: only its being there counts\n");
  EXPECT_EQ(filter_string("lua5.4: ...pha/build/all_test.lua:4: boom\n", 64),
            "lua5.4: games/alpha/build/plain.lua:2: boom\n");
}

// A long line full of bundle-like places takes time in proportion to its
// length, and a line with no line feed at all is passed on in pieces.
TEST(LocateFilterTest, LongLinesArePassedOnInPieces) {
  Bundled b;
  CurrentDir here(b.dir.path());
  std::string adversary;
  for (int i = 0; i < 15000; ++i) adversary += "xall_test.lua:1:";
  EXPECT_EQ(filter_string(adversary + "\n", 64 * 1024), adversary + "\n");
  // Pieces of a line without a line feed come out as the reads come in,
  // rewritten where a place lies across two reads.
  std::string line, want;
  for (int i = 0; i < 20000; ++i) {
    line += "all_test.lua:4: ";
    want += "plain.lua:2: ";
  }
  size_t writes = 0;
  size_t at = 0;
  std::string out;
  auto read = [&](char* buf, size_t n, size_t* got, std::string*) {
    *got = std::min({n, size_t{7000}, line.size() - at});
    std::copy(line.data() + at, line.data() + at + *got, buf);
    at += *got;
    return true;
  };
  auto write = [&](std::string_view bytes, std::string*) {
    ++writes;
    out.append(bytes);
    return true;
  };
  BundleIndexes indexes(real_file_system(), "");
  bool reading = false;
  std::string err;
  ASSERT_TRUE(filter_places(read, write, &indexes, &reading, &err)) << err;
  EXPECT_TRUE(out == want);
  EXPECT_GT(writes, 3u) << "held the whole line before passing any of it on";
}

// A live filter that has read a bundle notices when it is built again:
// each line comes after the bundle was built as that line expects.
TEST(LocateFilterTest, RebuiltBundleIsReadAgain) {
  TempDir dir;
  CurrentDir here(dir.path());
  const struct {
    void (*build)();
    const char* line;
  } steps[] = {
      {[] { write_file("all_test.lua", section("old.lua", "a\nb\n")); }, "all_test.lua:4:\n"},
      // Put in place by rename, as the tool does.
      {[] {
         write_file("new", section("new.lua", "x\ny\nz\n"));
         std::filesystem::rename("new", "all_test.lua");
       },
       "all_test.lua:4:\n"},
      // Written in place.
      {[] { write_file("all_test.lua", section("again.lua", "1\n2\n3\n4\n")); },
       "all_test.lua:5:\n"},
  };
  size_t next = 0;
  const std::string out = filtered([&](char* buf, size_t n, size_t* got, std::string*) {
    *got = 0;
    if (next == std::size(steps)) return true;
    steps[next].build();
    const std::string line = steps[next++].line;
    *got = std::min(n, line.size());
    std::copy(line.data(), line.data() + *got, buf);
    return true;
  });
  EXPECT_EQ(out, "old.lua:2:\nnew.lua:2:\nagain.lua:3:\n");
}

}  // namespace
