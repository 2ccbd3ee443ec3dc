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
  for (const std::string& dir : o.directories) d += " C=" + dir;
  if (!o.output_dir.empty()) d += " o=" + o.output_dir;
  if (!o.depfile.empty()) d += " depfile=" + o.depfile;
  if (o.quiet) d += " quiet";
  if (o.mode == Mode::kKeepUnchanged) d += " keep";
  if (o.mode == Mode::kCheck) d += " check";
  return d;
}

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
      {{"--check", "--keep-unchanged"}, "run check"},
      {{"--depfile=b.d"}, "run depfile=b.d"},
      {{"--depfile", "b.d"}, "run depfile=b.d"},
      {{"--locate", "all_test.lua:3"}, "locate all_test.lua:3"},
      {{"--locate=-"}, "locate -"},
      {{"--", "-q"}, "unexpected argument '-q'"},
      {{"x"}, "unexpected argument 'x'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--x"}, "unrecognized option '--x'"},
      {{"--quie"}, "unrecognized option '--quie'"},
      {{"--x=1"}, "unrecognized option '--x'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-qx"}, "invalid option -- 'x'"},
      {{"-C"}, "option '-C' needs a directory"},
      {{"-C", ""}, "option '-C' needs a directory"},
      {{"--directory"}, "option '--directory' needs a directory"},
      {{"--directory="}, "option '--directory' needs a directory"},
      {{"-o"}, "option '-o' needs a directory"},
      {{"--depfile"}, "option '--depfile' needs a file"},
      {{"--locate"}, "option '--locate' needs BUNDLE:LINE or -"},
      {{"--quiet=yes"}, "option '--quiet' doesn't allow an argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options options;
    std::string err;
    const bool ok = parse_options(c.args, &options, &err);
    EXPECT_EQ(ok ? describe(options) : err, c.meaning);
  }
}

TEST(OptionsTest, HelpListsEveryOptionAndVersionLeadsWithTheNumber) {
  const std::string help = usage_text();
  for (const char* option :
       {"-C, --directory=DIR", "-o, --output-dir=DIR", "-q, --quiet", "--keep-unchanged", "--check",
        "--depfile=FILE", "--locate BUNDLE:LINE", "--locate -", "-h, --help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(version_text().rfind("lua_bundle " LUA_BUNDLE_VERSION "\n", 0), 0u);
}

}  // namespace
