// The bundle read as one chunk: each warning, at the script's own line;
// clean code, which must stay silent; and the same answers whatever the
// sizes of the pieces the scripts come in.
#include "chunk_lint.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "chunk_lint_cases.h"

namespace {

using std::string_literals::operator""s;
using Mode = ChunkLint::Mode;

// One script of the bundle under test. `path` is only a name for the warnings to carry, as no file
// is opened; the position in a vector of these is the script's position in the bundle.
struct Script {
  std::string path, bytes;
};

// A warning in a line that shows all it holds.
std::string describe(const ChunkWarning& w) {
  std::string s;
  switch (w.kind) {
    case ChunkWarning::Kind::kReturnStopsLoad:
      s = "return";
      break;
    case ChunkWarning::Kind::kReturnEndsRun:
      s = "return ends";
      break;
    case ChunkWarning::Kind::kLocals:
      s = "locals";
      break;
    case ChunkWarning::Kind::kLabel:
      // The expected strings tell a nested label from one at the top, since the two get different
      // wording from chunk_warning_text.
      s = w.nested ? "nested label '" + w.label + "'" : "label '" + w.label + "'";
      break;
  }
  s += " " + w.path + ":" + std::to_string(w.line);
  // Only a warning about two places has a second path. One for locals leaves it empty and reads
  // "locals c.lua:52", while a return reads "return a.lua:3 b.lua:1".
  if (!w.other_path.empty()) s += " " + w.other_path + ":" + std::to_string(w.other_line);
  return s;
}

// Each script fed in the pieces `cut` gives for it: the sizes, in turn.
template <typename Cut>
std::vector<std::string> lint(Mode mode, const std::vector<Script>& scripts, Cut cut,
                              ChunkLint::Count count = ChunkLint::Count::kLua54) {
  // A new lint for each call, so nothing counted in one run reaches the next. Scripts go in as
  // start, feed for each piece, then end, in bundle order, and finish comes once after the last.
  // An empty script gets start and end with no feed between them.
  ChunkLint lint(mode, count);
  for (const Script& s : scripts) {
    lint.start(s.path);
    // A copy per piece, so that a read past a piece shows under ASan.
    for (size_t at = 0; at < s.bytes.size();) {
      // `cut` is told how many bytes are left and may answer more, as the fixed sizes do: a script
      // of 5 bytes in pieces of 2 goes in as 2, 2 and 1. It must not answer 0, or `at` would never
      // move and the loop would not end.
      const size_t n = std::min<size_t>(cut(s.bytes.size() - at), s.bytes.size() - at);
      const std::string piece = s.bytes.substr(at, n);
      lint.feed(piece.data(), piece.size());
      at += n;
    }
    lint.end();
  }
  std::vector<std::string> said;
  for (const ChunkWarning& w : lint.finish()) said.push_back(describe(w));
  return said;
}

std::vector<std::string> lint_whole(Mode mode, const std::vector<Script>& scripts) {
  return lint(mode, scripts, [](size_t left) { return left; });
}

// The warnings fed whole, after checking that every piece size from 1 up,
// and random cuts, give the same; and the same again with blanks around
// each script, which change no line, so that the lint reads the scripts
// sixteen bytes at a time as far as it can.
std::vector<std::string> lint_every_way(Mode mode, std::vector<Script> scripts,
                                        bool padded = false) {
  // The outer call runs the whole sweep twice through itself, once on the scripts as given and
  // once on the blank-padded ones. `padded` is true in both inner calls, which stops the recursion
  // there.
  if (!padded) {
    std::vector<Script> blank = scripts;
    // Forty spaces are more than two steps of sixteen bytes, and they hold no line break, so the
    // expected line numbers stay as they are.
    for (Script& s : blank) s.bytes = std::string(40, ' ') + s.bytes + std::string(40, ' ');
    const std::vector<std::string> said = lint_every_way(mode, scripts, true);
    EXPECT_EQ(lint_every_way(mode, blank, true), said) << "with blanks around";
    return said;
  }
  const std::vector<std::string> whole = lint_whole(mode, scripts);
  // The sweep goes up to the longest script; shorter ones are simply fed whole once the size
  // passes theirs. With nothing but empty scripts it stays 0 and the sweep is skipped.
  size_t longest = 0;
  for (const Script& s : scripts) longest = std::max(longest, s.bytes.size());
  // Every size up to 256, and past it a sample, for the long scripts.
  for (size_t size = 1; size <= longest; size += size < 256 ? 1 : 37) {
    // Small sizes split whatever is longer than a piece: at size 1 each "\r\n", "::", "--[[" and
    // keyword arrives over several feeds, and the answer must still match the whole feed.
    EXPECT_EQ(lint(mode, scripts, [size](size_t) { return size; }), whole)
        << "in pieces of " << size;
  }
  // The fixed seed makes a failing round come back on the next run. The lambda below holds the
  // generator by reference, so its state moves on from round to round; with a copy, all twenty
  // rounds would make the same cuts.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(lint(mode, scripts,
                   [&random](size_t left) {
                     // `left` is at least 1 whenever lint asks, so the range is never empty, and
                     // the lower bound of 1 keeps lint's loop moving.
                     return std::uniform_int_distribution<size_t>(
                         1, std::min<size_t>(left, 40))(random);
                   }),
              whole)
        << "cut at random, round " << round;
  }
  return whole;
}

// `count` locals in one script, one a line.
std::string locals(size_t count) {
  std::string s;
  // Counting from 1 puts local number i on line i, so a line expected in a warning can be worked
  // out from the count alone.
  for (size_t i = 1; i <= count; ++i)
    s += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return s;
}

// In each expected string the first place is the return and the second is the first code after
// that script. Comments and empty scripts are not code: with "-- nothing" in b.lua and "\n\n  y =
// 2" in c.lua, the second place is c.lua:3. A return with no code in later scripts draws nothing.
TEST(ChunkLintTest, TopLevelReturnBeforeTheLastScript) {
  const struct {
    const char* what;
    Mode mode;
    std::vector<Script> scripts;
    std::vector<std::string> said;
  } cases[] = {
      {"a module, then more",
       Mode::kNone,
       {{"a.lua", "local M = {}\nfunction M.f() return 1 end\nreturn M\n"}, {"b.lua", "x = 1\n"}},
       {"return a.lua:3 b.lua:1"}},
      {"the same wrapped in do",
       Mode::kDo,
       {{"a.lua", "local M = {}\nfunction M.f() return 1 end\nreturn M\n"}, {"b.lua", "x = 1\n"}},
       {"return ends a.lua:3 b.lua:1"}},
      {"the last script may return",
       Mode::kNone,
       {{"a.lua", "x = 1\n"}, {"b.lua", "return 1"}},
       {}},
      {"so may the last with code",
       Mode::kNone,
       {{"a.lua", "return 1"}, {"b.lua", "-- nothing here\n--[[ or here ]]\n"}, {"c.lua", ""}},
       {}},
      {"code after scripts with none",
       Mode::kNone,
       {{"a.lua", "return 1"}, {"b.lua", "-- nothing\n"}, {"c.lua", "\n\n  y = 2"}},
       {"return a.lua:1 c.lua:3"}},
      {"on the first line, without a line break",
       Mode::kNone,
       {{"a.lua", "return {}"}, {"b.lua", "return {}"}, {"c.lua", "return {}"}},
       {"return a.lua:1 b.lua:1", "return b.lua:1 c.lua:1"}},
      {"after a line comment on the first line",
       Mode::kDo,
       {{"a.lua", "-- a module\nreturn {}"}, {"b.lua", "f()"}},
       {"return ends a.lua:2 b.lua:1"}},
      {"with a semicolon",
       Mode::kNone,
       {{"a.lua", "return;"}, {"b.lua", "f()"}},
       {"return a.lua:1 b.lua:1"}},
      {"only the first in a script",
       Mode::kNone,
       {{"a.lua", "return 1\nreturn 2\n"}, {"b.lua", "f()"}},
       {"return a.lua:1 b.lua:1"}},
      {"after a block at the top",
       Mode::kNone,
       {{"a.lua", "do local x = 1 end\nwhile false do end\nreturn x"}, {"b.lua", "f()"}},
       {"return a.lua:3 b.lua:1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lint_every_way(c.mode, c.scripts), c.said) << c.what;
}

TEST(ChunkLintTest, LinesEndAsLuaEndsThem) {
  // "\n", "\r", "\r\n" and "\n\r" each end one line.
  const struct {
    const char* what;
    std::string script;
    size_t line;
  } cases[] = {
      {"LF", "a = 1\nb = 2\nreturn a", 3},
      {"CR", "a = 1\rb = 2\rreturn a", 3},
      {"CR LF", "a = 1\r\nb = 2\r\nreturn a", 3},
      {"LF CR", "a = 1\n\rb = 2\n\rreturn a", 3},
      {"CR LF CR LF", "\r\n\r\nreturn a", 3},
      {"LF LF CR CR", "\n\n\r\rreturn a", 4},
      {"CR CR LF", "\r\r\nreturn a", 3},
      {"LF CR LF", "\n\r\nreturn a", 3},
      {"a script starting with CR", "\rreturn a", 2},
      {"LF CR LF CR LF", "\n\r\n\r\nreturn a", 4},
      {"CR LF LF CR", "\r\n\n\rreturn a", 3},
      {"CR CR LF LF", "\r\r\n\nreturn a", 4},
      {"LF CR CR", "\n\r\rreturn a", 3},
      {"between tokens", "x = 1\r\n\r\ny = 2\n\r\n\rz = 3\r\rreturn a", 7},
      {"after a comment", "-- a\rreturn a", 2},
      {"CR, then a comment", "x = 1\r-- c\rreturn a", 3},
      {"CR, then a comment, then LF", "x = 1\r-- c\nreturn a", 3},
      {"after comments", "-- a\r\n--\n\r-- b\rreturn a", 4},
      {"in a long comment", "--[[\r\n\n\r\r]] return a", 4},
      {"in a long string", "s = [==[\n\r\n\r\n]==] return a", 4},
      {"after a backslash in a string", "s = 'a\\\r\nb\\\n\rc'\nreturn a", 4},
      {"after \\z", "s = 'a\\z\r\n\r\n   b'\nreturn a", 4},
  };
  for (const auto& c : cases) {
    // The code in b.lua is what makes the return worth a warning, and the warning is what brings
    // the line number out.
    EXPECT_EQ(lint_every_way(Mode::kNone, {{"a.lua", c.script}, {"b.lua", "x = 1"}}),
              std::vector<std::string>{"return a.lua:" + std::to_string(c.line) + " b.lua:1"})
        << c.what;
  }
}

TEST(ChunkLintTest, LocalsOfTheMainFunction) {
  for (const LocalsCase& c : kLocalsCases) {
    // No case has more than 199 locals before it, so a.lua alone never passes the limit and the
    // warning falls in b.lua. With 197 before, "for i = 1, 2 do end" adds three hidden locals and
    // `i`, making 201; with 196 it makes 200, which still fits.
    const std::vector<std::string> said =
        lint_every_way(Mode::kNone, {{"a.lua", locals(c.before)}, {"b.lua", c.script}});
    // Lines count from 1, so 0 is free to mean that no warning is expected.
    if (c.line == 0)
      EXPECT_EQ(said, std::vector<std::string>{}) << c.before << " and " << c.script;
    else
      EXPECT_EQ(said, std::vector<std::string>{"locals b.lua:" + std::to_string(c.line)})
          << c.before << " and " << c.script;
  }
}

TEST(ChunkLintTest, LuaJitsCount) {
  auto luajit = [](const std::vector<Script>& scripts) {
    // Calls lint directly, because lint_every_way and lint_whole leave the count at its default,
    // Lua 5.4's.
    return lint(
        Mode::kNone, scripts, [](size_t left) { return left; }, ChunkLint::Count::kLuaJit);
  };
  // Three hidden locals for a generic for.
  EXPECT_EQ(luajit({{"a.lua", locals(196)}, {"b.lua", "for k in pairs{} do end"}}),
            std::vector<std::string>{});
  // 197 and three hidden locals and `k` make 201. Lua 5.4's fourth hidden local would already pass
  // the limit with 196 before the loop.
  EXPECT_EQ(luajit({{"a.lua", locals(197)}, {"b.lua", "for k in pairs{} do end"}}),
            std::vector<std::string>{"locals b.lua:1"});
  EXPECT_EQ(luajit({{"a.lua", locals(197)}, {"b.lua", "for i = 1, 2 do end"}}),
            std::vector<std::string>{"locals b.lua:1"});
  // A label again only in the same block.
  EXPECT_EQ(luajit({{"a.lua", "::a::"}, {"b.lua", "do ::a:: end ::a::"}}),
            std::vector<std::string>{"label 'a' b.lua:1 a.lua:1"});
}

TEST(ChunkLintTest, LocalsAddUpOverScriptsOnce) {
  std::vector<Script> scripts;
  for (int i = 1; i <= 300; ++i) {
    // Appended, as GCC 12 takes "s" + std::to_string(i) for an overlapping copy.
    std::string path = "s";
    path += std::to_string(i) + ".lua";
    scripts.push_back({path, "local v = " + std::to_string(i) + "\n"});
  }
  // Script i holds the bundle's local number i, so the 201st is in s201.lua. The 99 after it add
  // no further warnings: the limit is reported once.
  EXPECT_EQ(lint_whole(Mode::kNone, scripts), std::vector<std::string>{"locals s201.lua:1"});
  // Wrapped in do, each script's local goes out of scope at the end of its block, so no more than
  // one is live at a time.
  EXPECT_EQ(lint_whole(Mode::kDo, scripts), std::vector<std::string>{});
  // The 200 of one script are the bundle's 200.
  EXPECT_EQ(lint_whole(Mode::kNone, {{"a.lua", locals(200)}, {"b.lua", "x = 1"}}),
            std::vector<std::string>{});
  EXPECT_EQ(lint_whole(Mode::kNone, {{"a.lua", locals(200)}, {"b.lua", "\n\nlocal x = 1"}}),
            std::vector<std::string>{"locals b.lua:3"});
  // A broken script's open blocks close with it.
  EXPECT_EQ(lint_whole(Mode::kNone, {{"a.lua", "do local a, b, c"}, {"b.lua", locals(200)}}),
            std::vector<std::string>{});
}

TEST(ChunkLintTest, LabelsAtTheTopOfTwoScripts) {
  const struct {
    const char* what;
    std::vector<Script> scripts;
    std::vector<std::string> said;
  } cases[] = {
      {"two tops",
       {{"a.lua", "\n::top:: x = 1"}, {"b.lua", "y = 2\n\n::top:: z = 3"}},
       {"label 'top' b.lua:3 a.lua:2"}},
      {"three tops",
       {{"a.lua", "::top::"}, {"b.lua", "::top::"}, {"c.lua", "::top::"}},
       {"label 'top' b.lua:1 a.lua:1", "label 'top' c.lua:1 a.lua:1"}},
      {"spaced out",
       {{"a.lua", ":: top ::"}, {"b.lua", "::\ntop\n::"}},
       {"label 'top' b.lua:1 a.lua:1"}},
      {"a later script's block",
       {{"a.lua", "::continue::"},
        {"b.lua", "for i = 1, 2 do\n  goto continue\n  ::continue::\nend"}},
       {"nested label 'continue' b.lua:3 a.lua:1"}},
      {"an earlier script's block",
       {{"a.lua", "for i = 1, 2 do goto continue ::continue:: end"}, {"b.lua", "::continue::"}},
       {}},
      {"both in blocks", {{"a.lua", "do ::l:: end"}, {"b.lua", "while x do ::l:: end"}}, {}},
      {"in a function",
       {{"a.lua", "::l::"}, {"b.lua", "local function f() ::l:: end\ng(function() ::l:: end)"}},
       {}},
      {"different names", {{"a.lua", "::a::"}, {"b.lua", "::b:: ::a_:: ::A::"}}, {}},
      {"one script's own business", {{"a.lua", "::a::\ndo ::a:: end"}, {"b.lua", "x = 1"}}, {}},
      {"in strings and comments",
       {{"a.lua", "::a::"}, {"b.lua", "s = '::a::' -- ::a::\nt = [[::a::]] --[[ ::a:: ]]"}},
       {}},
      {"method calls are no labels", {{"a.lua", "::a::"}, {"b.lua", "t:a() t : a()"}}, {}},
      {"what follows a label is no label",
       {{"a.lua", "::a:: x = 1"}, {"b.lua", "::b::\nx = 2 ::c:: ::d::"}},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lint_every_way(Mode::kNone, c.scripts), c.said) << c.what;
    // With each script in a block of its own, no label of one script is in reach of another, so
    // the same cases must all be silent.
    EXPECT_EQ(lint_every_way(Mode::kDo, c.scripts), std::vector<std::string>{}) << c.what;
  }
}

TEST(ChunkLintTest, LongLabelsAreComparedWhole) {
  // Longer than the part of a label that a warning shows, so the labels built from it look alike
  // when shortened and differ only past the cut.
  const std::string head(ChunkLint::kMaxLabelBytes + 100, 'x');
  const std::vector<std::string> said =
      lint_whole(Mode::kNone, {{"a.lua", "::" + head + "a::"},
                               {"b.lua", "::" + head + "b::"},
                               {"c.lua", "::" + head + "a:: ::" + head + "::"}});
  // Only the "a" label of c.lua repeats an earlier one. The "b" label differs in its last byte,
  // and the bare head is a shorter name, though all share the first kMaxLabelBytes bytes. The size
  // is asserted because said[0] is read next.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0],
            "label '" + head.substr(0, ChunkLint::kMaxLabelBytes) + "...' c.lua:1 a.lua:1");
  // Fed a byte at a time.
  EXPECT_EQ(lint(Mode::kNone, {{"a.lua", "::" + head + "::"}, {"b.lua", "::" + head + "::"}},
                 [](size_t) { return size_t{1}; }),
            std::vector<std::string>{"label '" + head.substr(0, ChunkLint::kMaxLabelBytes) +
                                     "...' b.lua:1 a.lua:1"});
}

TEST(ChunkLintTest, CleanCodeIsSilent) {
  for (const char* script : kCleanScripts) {
    for (Mode mode : {Mode::kNone, Mode::kDo}) {
      // The same script stands first and last. In a.lua, code follows it, so a `return` wrongly
      // read as top-level would be reported; in c.lua it is read after other scripts, and a label
      // wrongly read as top-level would repeat the one in a.lua.
      EXPECT_EQ(lint_every_way(mode, {{"a.lua", script}, {"b.lua", "x = 1\n"}, {"c.lua", script}}),
                std::vector<std::string>{})
          << script;
    }
  }
}

TEST(ChunkLintTest, WarningsComeInBundleOrder) {
  const std::vector<Script> scripts = {
      {"a.lua", "::l::\nreturn 1"}, {"b.lua", locals(150)},      {"c.lua", "::l::\n" + locals(60)},
      {"d.lua", "return 2\n"},      {"e.lua", "::l:: return 3"},
  };
  EXPECT_EQ(lint_every_way(Mode::kNone, scripts),
            (std::vector<std::string>{"return a.lua:2 b.lua:1", "label 'l' c.lua:1 a.lua:1",
                                      "locals c.lua:52", "return d.lua:1 e.lua:1",
                                      "label 'l' e.lua:1 a.lua:1"}));
  EXPECT_EQ(
      lint_every_way(Mode::kDo, scripts),
      (std::vector<std::string>{"return ends a.lua:2 b.lua:1", "return ends d.lua:1 e.lua:1"}));
}

TEST(ChunkLintTest, BrokenScriptsLeaveLaterOnesAlone) {
  // Scripts that do not load alone: whatever is said of them, the next
  // scripts are read afresh.
  const char* const broken[] = {
      "s = 'unfinished", "s = [[unfinished", "--[[ unfinished", "x = (",  "do do do",
      "end end end",     "until x",          "local",           "for",    "::",
      "s = 'a\\",        "function f(",      "local function",  "x = 1e", "for i",
      "local <",
  };
  for (const char* script : broken) {
    // b.lua fills the limit exactly, so a single local left counted from a broken script, such as
    // the half-read "for i", would make 201 and show as a warning.
    EXPECT_EQ(lint_every_way(
                  Mode::kNone,
                  {{"a.lua", script}, {"b.lua", locals(200)}, {"c.lua", "if x then return end"}}),
              std::vector<std::string>{})
        << script;
  }
}

TEST(ChunkLintTest, DeepNestingIsBounded) {
  std::string deep;
  for (size_t i = 0; i < ChunkLint::kMaxDepth + 10; ++i) deep += "do ";
  deep += "return";
  EXPECT_EQ(lint_whole(Mode::kNone, {{"a.lua", deep}, {"b.lua", "return 1"}}),
            std::vector<std::string>{});
  // Past the bound the script is left alone: a top-level return after
  // the blocks close is not seen, as it would be were every block held.
  std::string closed;
  for (size_t i = 0; i < ChunkLint::kMaxDepth + 10; ++i) closed += "do ";
  // As many ends as there were openings, which puts the `return` after them at the top level by
  // Lua's own rules.
  for (size_t i = 0; i < ChunkLint::kMaxDepth + 10; ++i) closed += "end ";
  closed += "return 1";
  EXPECT_EQ(lint_whole(Mode::kNone, {{"a.lua", closed}, {"b.lua", "x = 1"}}),
            std::vector<std::string>{});
}

TEST(ChunkLintTest, WarningsPastTheLimitAreCounted) {
  std::string labels;
  // All names differ, so a.lua draws no warning itself, and b.lua then repeats each one: five more
  // than the limit.
  for (size_t i = 0; i < ChunkLint::kMaxWarnings + 5; ++i)
    labels += "::l" + std::to_string(i) + "::\n";
  // Driven by hand, as lint() returns only the descriptions and left_off() has to be asked of the
  // lint object itself.
  ChunkLint lint(Mode::kNone);
  for (const char* path : {"a.lua", "b.lua"}) {
    lint.start(path);
    lint.feed(labels.data(), labels.size());
    lint.end();
  }
  const std::vector<ChunkWarning> said = lint.finish();
  ASSERT_EQ(said.size(), ChunkLint::kMaxWarnings);
  EXPECT_EQ(describe(said.front()), "label 'l0' b.lua:1 a.lua:1");
  // finish() gives the warnings up to the limit, beginning with the first found, and the other
  // five appear only in this count.
  EXPECT_EQ(lint.left_off(), 5u);
}

TEST(ChunkLintTest, Wording) {
  // Stands in for the caller's way of showing paths. The "../" must appear before both paths of a
  // message, which shows that each goes through it.
  const auto spell = [](const std::string& path) { return "../" + path; };
  // One warning is reused below with only its kind, label or nesting changed, so the differences
  // in wording come from those fields alone.
  ChunkWarning w;
  w.path = "a.lua";
  w.line = 3;
  w.other_path = "b.lua";
  w.other_line = 1;
  w.kind = ChunkWarning::Kind::kReturnStopsLoad;
  EXPECT_EQ(chunk_warning_text(w, spell),
            "../a.lua:3: a top-level return here keeps the bundle from loading, as code follows "
            "at ../b.lua:1: only the last script may return (--wrap=preload makes each script a "
            "module)");
  w.kind = ChunkWarning::Kind::kReturnEndsRun;
  EXPECT_EQ(chunk_warning_text(w, spell),
            "../a.lua:3: a top-level return here ends the whole bundle when it runs, and the code "
            "from ../b.lua:1 on never runs (--wrap=preload makes each script a module)");
  w.kind = ChunkWarning::Kind::kLabel;
  w.label = "top";
  EXPECT_EQ(chunk_warning_text(w, spell),
            "../a.lua:3: label 'top' is also at the top of ../b.lua:1, and Lua refuses a second "
            "(--wrap=do gives each script its own)");
  w.nested = true;
  EXPECT_EQ(chunk_warning_text(w, spell),
            "../a.lua:3: label 'top' is also at the top of ../b.lua:1, in reach here, and Lua 5.4 "
            "refuses a second (--wrap=do gives each script its own)");
  // A fresh warning, since the one above still carries a second place and a label, and a locals
  // warning has neither.
  ChunkWarning locals_warning;
  locals_warning.kind = ChunkWarning::Kind::kLocals;
  locals_warning.path = "c.lua";
  locals_warning.line = 7;
  EXPECT_EQ(chunk_warning_text(locals_warning, spell),
            "../c.lua:7: the bundle's 201st top-level local: Lua allows 200 in one function "
            "(--wrap=do gives each script its own)");
}

}  // namespace
