/*
 * Checks how parse_options turns a command line into Options, what the help and version texts
 * hold, and that asks_for_check_or_locate agrees with the parser. describe renders Options as one
 * string, so a single table can hold the meaning of accepted command lines beside the errors of
 * refused ones. The last test gives each line to both functions: the parser gets the bare
 * arguments, the other a C-style argv with the program name in front.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Options rendered back as one line, so a table can say what each command
// line means.
std::string describe(const Options& o) {
  std::string d;
  switch (o.action) {
    case Options::Action::kRun:
      d = "run";
      break;
    case Options::Action::kHelp:
      d = "help";
      break;
    case Options::Action::kVersion:
      d = "version";
      break;
    case Options::Action::kLocate:
      d = "locate " + o.locate;
      break;
  }
  // The parts come in the order written here, not that of the command line, so {"-q", "-C", "src"}
  // would read "run C=src quiet". Directories are the exception among themselves: all are kept, in
  // the order given.
  for (const std::string& dir : o.directories) d += " C=" + dir;
  if (!o.output_dir.empty()) d += " o=" + o.output_dir;
  if (!o.depfile.empty()) d += " depfile=" + o.depfile;
  if (o.quiet) d += " quiet";
  if (o.strict) d += " strict";
  if (o.source_map) d += " map";
  // mode holds a single value, so at most one of these two lines adds a word. The table has
  // --check win over --keep-unchanged whichever comes first.
  if (o.mode == Mode::kKeepUnchanged) d += " keep";
  if (o.mode == Mode::kCheck) d += " check";
  return d;
}

// In a cluster of short options, one that takes an argument swallows the rest of the word: -qosrc
// is -q and -o with "src". A long option may be cut to a prefix that fits one name only, so --dep
// works while --d fits both --directory and --depfile. After "--" even -q is an operand.
TEST(OptionsTest, CommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string meaning;  // or the usage error
  } cases[] = {
      {{}, "run"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"--version"}, "version"},
      {{"--version", "--help"}, "help"},
      {{"-C", "a", "--directory=b", "-Cc"}, "run C=a C=b C=c"},
      {{"--directory", "a b"}, "run C=a b"},
      {{"-o", "out"}, "run o=out"},
      {{"--output-dir=out"}, "run o=out"},
      {{"-qC", "src"}, "run C=src quiet"},
      {{"-qosrc"}, "run o=src quiet"},
      {{"--quiet", "--keep-unchanged"}, "run quiet keep"},
      {{"--keep-unchanged", "--check"}, "run check"},
      {{"--check", "--keep-unchanged", "--depfile=d", "-q"}, "run depfile=d quiet check"},
      {{"--depfile=b.d"}, "run depfile=b.d"},
      {{"--depfile", "b.d"}, "run depfile=b.d"},
      {{"--strict", "--source-map"}, "run strict map"},
      {{"--locate", "all_test.lua:3"}, "locate all_test.lua:3"},
      {{"--locate=-"}, "locate -"},
      {{"-C", "d", "--locate", "a:1"}, "locate a:1 C=d"},
      // Any prefix that names one option, as getopt_long takes it.
      {{"--vers"}, "version"},
      {{"--he"}, "help"},
      {{"--keep"}, "run keep"},
      {{"--dir=a", "--dep", "x.d", "--out", "o"}, "run C=a o=o depfile=x.d"},
      {{"--quie"}, "run quiet"},
      {{"--d"}, "option '--d' is ambiguous; possibilities: '--directory' '--depfile'"},
      {{"--d=x"}, "option '--d' is ambiguous; possibilities: '--directory' '--depfile'"},
      {{"--s"}, "option '--s' is ambiguous; possibilities: '--strict' '--source-map'"},
      {{"--", "-q"}, "extra operand '-q'"},
      {{"x"}, "extra operand 'x'"},
      {{"x", "-q"}, "extra operand 'x'"},
      {{"-"}, "extra operand '-'"},
      {{"--x"}, "unrecognized option '--x'"},
      {{"--x=1"}, "unrecognized option '--x'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-qx"}, "invalid option -- 'x'"},
      {{"-C"}, "option requires an argument -- 'C'"},
      {{"-C", ""}, "option requires an argument -- 'C'"},
      {{"--directory"}, "option '--directory' requires an argument"},
      {{"--directory="}, "option '--directory' requires an argument"},
      {{"--directory", ""}, "option '--directory' requires an argument"},
      {{"-o"}, "option requires an argument -- 'o'"},
      {{"--depfile"}, "option '--depfile' requires an argument"},
      {{"--locate"}, "option '--locate' requires an argument"},
      {{"--quiet=yes"}, "option '--quiet' doesn't allow an argument"},
      {{"--qu=yes"}, "option '--quiet' doesn't allow an argument"},
      {{"--depfile=-"}, "--depfile: '-' would be standard output, which carries the echo"},
      // Modes that cannot go together.
      {{"--check", "--locate", "a:1"}, "cannot combine --locate and --check"},
      {{"--locate", "a:1", "--depfile=d"}, "cannot combine --locate and --depfile"},
      {{"--locate", "a:1", "--keep-unchanged"}, "cannot combine --locate and --keep-unchanged"},
      {{"--locate", "-", "-o", "out"}, "cannot combine --locate and --output-dir"},
      {{"--locate", "-", "--source-map"}, "cannot combine --locate and --source-map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options options;
    std::string err;
    const bool ok = parse_options(c.args, &options, &err);
    // A row does not say whether it expects success. An error line that parsed after all still
    // fails, since describe starts with the action and no error text in the table does.
    EXPECT_EQ(ok ? describe(options) : err, c.meaning);
  }
}

TEST(OptionsTest, HelpListsEveryOptionAndVersionLeadsWithTheNumber) {
  const std::string help = usage_text();
  for (const char* option :
       {"-C, --directory=DIR", "-o, --output-dir=DIR", "-q, --quiet", "--keep-unchanged", "--check",
        "--strict", "--depfile=FILE", "--source-map", "--locate BUNDLE:LINE", "--locate -",
        "-h, --help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // rfind with position 0 can match only at the start, so this is a prefix test. The line feed in
  // the prefix makes sure nothing follows the number on the first line.
  EXPECT_EQ(version_text().rfind("lua_bundle " LUA_BUNDLE_VERSION "\n", 0), 0u);
}

}  // namespace

namespace {

// The look at the raw command line that says what out of memory before the
// options are parsed means agrees with the parse on every command line
// that parses.
TEST(OptionsTest, ChecksOrLocatesIsSeenWithoutParsing) {
  // The hard rows are those where --check is another option's argument: after -o, --depfile or
  // --output-dir it is a file or folder name and the line is a plain run. In "-qo out --check" the
  // argument is "out", so --check counts as an option again. Shortened forms such as --c and
  // --loc= must be seen too.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--check"},
      {"--ch"},
      {"--c"},
      {"--locate", "all_test.lua:3"},
      {"--loc=all_test.lua:3"},
      {"--locate=-"},
      {"-q", "--check"},
      {"-qo", "out", "--check"},
      {"-o", "--check"},
      {"-o--check"},
      {"-C", "dir", "--check"},
      {"-Cdir", "--check"},
      {"--depfile", "--check"},
      {"--depfile=b.d", "--check"},
      {"--output-dir", "--check"},
      {"--keep-unchanged", "--check"},
      {"--version"},
      {"-q", "--strict", "--source-map"},
  };
  for (const std::vector<std::string>& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    Options options;
    std::string err;
    // A line that does not parse has no meaning to compare with, so it stops the test.
    ASSERT_TRUE(parse_options(line, &options, &err)) << err;
    const bool parsed = options.mode == Mode::kCheck || options.action == Options::Action::kLocate;
    // argv starts with the program name, which parse_options is not given.
    std::vector<std::string> words = {"lua_bundle"};
    words.insert(words.end(), line.begin(), line.end());
    std::vector<char*> argv;
    // These pointers go into the strings of words, so they are taken only once words is complete;
    // adding a word later could move the strings and leave the pointers dangling.
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null that main's argv has; the count passed below does not include it.
    argv.push_back(nullptr);
    EXPECT_EQ(asks_for_check_or_locate(static_cast<int>(words.size()), argv.data()), parsed);
  }
}

}  // namespace
