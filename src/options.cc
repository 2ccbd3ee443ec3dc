/*
 * Turns the command line into an Options, or into one error text for the caller to print.
 * parse_options hands a copy of the arguments to getopt_long, stores each value as it comes, and
 * lets check_modes refuse combinations only once the whole line is read. The table kLong is shared
 * by the parse, by the wording of errors and by asks_for_check_or_locate, which walks the raw argv
 * on its own and so has to follow the same syntax. getopt_long keeps its state in globals, so two
 * parses must not run at once.
 */
#include "options.h"

#include <getopt.h>

#include <cstddef>
#include <cstring>

#ifndef LUA_BUNDLE_VERSION
#define LUA_BUNDLE_VERSION "0.0.0"
#endif

namespace {

// Values getopt_long gives the long options that have no short one.
enum : int {
  // Starting above 255 keeps these values apart from the letters of short options, since both come
  // back through the same return value and meet in one switch.
  kVersion = 256,
  kKeepUnchanged,
  kCheck,
  kStrict,
  kDepfile,
  kSourceMap,
  kLocate,
  kInputs,
  kWrap,
  kModuleRoot,
};

// '+': options end at the first operand, on every system; ':': a missing
// argument is told from an unknown option.
constexpr const char kShort[] = "+:hC:o:q";

// A long option with a short twin carries its letter, so both spellings reach the same case. The
// null flag field makes getopt_long return the last field instead of storing it. The row of zeros
// ends the table for getopt_long and for the loops here that stop at a null name.
const struct option kLong[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"directory", required_argument, nullptr, 'C'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"keep-unchanged", no_argument, nullptr, kKeepUnchanged},
    {"check", no_argument, nullptr, kCheck},
    {"strict", no_argument, nullptr, kStrict},
    {"depfile", required_argument, nullptr, kDepfile},
    {"source-map", no_argument, nullptr, kSourceMap},
    {"locate", required_argument, nullptr, kLocate},
    {"inputs", required_argument, nullptr, kInputs},
    {"wrap", required_argument, nullptr, kWrap},
    {"module-root", required_argument, nullptr, kModuleRoot},
    {nullptr, 0, nullptr, 0},
};

// Whether the option that getopt_long returns as `c` takes a value.
bool takes_value(int c) {
  // Short options are looked up by the letter in their long twin's row, so a letter that takes a
  // value in kShort needs a row here too. A letter without one counts as taking none.
  for (const option* o = kLong; o->name != nullptr; ++o)
    if (o->val == c) return o->has_arg == required_argument;
  return false;
}

// getopt_long keeps its place in globals: 0 starts a new parse afresh,
// in glibc's and in MinGW-w64's alike. Its own messages are off.
void reset_getopt() {
  optind = 0;
  opterr = 0;
}

// The words of an error that getopt_long found, as glibc's getopt_long
// says them: the system's own messages differ between systems, so they are
// made here from what it returns.
std::string long_option_error(const std::string& arg) {
  // The word starts with `--`, so eq is at least 2 when there is one: `--wrap=do` has eq 6, and
  // four characters from position 2 give `wrap`.
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  std::vector<const option*> matches;
  for (const option* o = kLong; o->name != nullptr; ++o) {
    // A full name wins at once, even if it were also the start of a longer one.
    if (name == o->name) {
      matches = {o};
      break;
    }
    // Prefixes are gathered in table order: `--de` fits depfile alone, while `--s` fits strict and
    // source-map and is reported as ambiguous.
    if (std::strncmp(o->name, name.c_str(), name.size()) == 0) matches.push_back(o);
  }
  if (matches.empty()) return "unrecognized option '" + arg.substr(0, eq) + "'";
  if (matches.size() > 1) {
    std::string err = "option '" + arg.substr(0, eq) + "' is ambiguous; possibilities:";
    for (const option* o : matches) err += std::string(" '--") + o->name + "'";
    return err;
  }
  // Systems tell the two apart by different return values: the option does.
  const std::string spelled = std::string("--") + matches[0]->name;
  // One known option is left, so its name was not the trouble: if it takes no value it was given
  // one, otherwise its value was missing.
  if (matches[0]->has_arg == no_argument)
    return "option '" + spelled + "' doesn't allow an argument";
  return "option '" + spelled + "' requires an argument";
}

// --locate does not write the bundles: the options that say how to write
// them make no sense beside it.
bool check_modes(const Options& o, std::string* err) {
  // Under --locate this test is passed over, so that the conflict with --locate is what gets
  // reported below.
  if (!o.module_root.empty() && o.wrap != Wrap::kPreload && o.action != Options::Action::kLocate) {
    *err = "--module-root names modules, which only --wrap=preload makes";
    return false;
  }
  if (o.action != Options::Action::kLocate) return true;
  // The first conflict in this order is named, whatever order was typed. A string that is not
  // empty means its option was given, because parse_options refuses empty values. --wrap needs its
  // own flag, since --wrap=none leaves wrap at its default. -C, -q and --strict are not tested and
  // may stand beside --locate.
  const char* other = o.mode == Mode::kCheck           ? "--check"
                      : o.mode == Mode::kKeepUnchanged ? "--keep-unchanged"
                      : !o.depfile.empty()             ? "--depfile"
                      : !o.output_dir.empty()          ? "--output-dir"
                      : o.source_map                   ? "--source-map"
                      : !o.inputs.empty()              ? "--inputs"
                      : o.wrap_given                   ? "--wrap"
                      : !o.module_root.empty()         ? "--module-root"
                                                       : nullptr;
  if (other == nullptr) return true;
  *err = std::string("cannot combine --locate and ") + other;
  return false;
}

}  // namespace

// The values of other options have to be stepped over on the way: in `-o --check` the second word
// is a folder name, not a request to check.
bool asks_for_check_or_locate(int argc, char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // As kShort has it: the options end at "--" or at the first operand.
    if (arg[0] != '-' || arg[1] == '\0' || std::strcmp(arg, "--") == 0) break;
    if (arg[1] != '-') {
      // Grouped short options: one that takes a value takes the rest, or
      // the next word.
      for (const char* c = arg + 1; *c != '\0'; ++c) {
        // In `-qC dir`, q takes nothing and C is the last letter, so the next word is skipped as
        // well. In `-Cdir` the rest of the word is the value, and the loop just stops.
        if (!takes_value(*c)) continue;
        if (c[1] == '\0') ++i;
        break;
      }
      continue;
    }
    const char* name = arg + 2;
    const size_t length = std::strcspn(name, "=");
    const option* match = nullptr;
    int matches = 0;
    for (const option* o = kLong; o->name != nullptr; ++o) {
      if (std::strncmp(o->name, name, length) != 0) continue;
      match = o;
      // The first `length` bytes are equal, so this index is at most the table name's end. A zero
      // there means the whole name was given, which outweighs prefix matches counted before.
      if (o->name[length] == '\0') {
        matches = 1;
        break;
      }
      ++matches;
    }
    // An unknown or ambiguous name decides nothing, and the walk goes on with the next word.
    if (matches != 1) continue;
    if (match->val == kCheck || match->val == kLocate) return true;
    // No `=` followed the name, so the value is the next word: `--depfile --check` asks for no
    // check.
    if (match->has_arg == required_argument && name[length] == '\0') ++i;
  }
  return false;
}

bool parse_options(const std::vector<std::string>& args, Options* options, std::string* err) {
  std::vector<std::string> words = {"lua_bundle"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // getopt_long wants writable, null-ended pointers with a program name first. They point into the
  // strings of `words`, which must not grow or change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  reset_getopt();
  // Both are only noted until the line is read to its end, so a bad option after --help is still
  // an error.
  bool help = false, version = false;
  for (;;) {
    int index = -1;  // of the long option given, if one was
    const int c = getopt_long(argc, argv.data(), kShort, kLong, &index);
    // Reached at the end, at `--` or at the first operand; optind is then the first word not
    // taken.
    if (c == -1) break;
    if (c == '?' || c == ':') {
      // The word that failed is the last one getopt_long took.
      const std::string& arg = words[static_cast<size_t>(optind) - 1];
      if (arg.rfind("--", 0) == 0) {
        *err = long_option_error(arg);
      } else {
        const char letter = static_cast<char>(optopt);
        *err = c == ':' ? std::string("option requires an argument -- '") + letter + "'"
                        : std::string("invalid option -- '") + letter + "'";
      }
      return false;
    }
    // optarg is null for an option without a value. As empty values are refused next, both `-C ''`
    // and `--output-dir=` fail, and an empty string in Options can stand for an option not given.
    const std::string value = optarg != nullptr ? optarg : "";
    // An empty argument names nothing: it is taken as a missing one.
    if (takes_value(c) && value.empty()) {
      *err = index >= 0
                 ? std::string("option '--") + kLong[index].name + "' requires an argument"
                 : std::string("option requires an argument -- '") + static_cast<char>(c) + "'";
      return false;
    }
    switch (c) {
      case 'h':
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      case 'C':
        // Repeats of -C add up in order; for the other options that store a string, the last one
        // given wins.
        options->directories.push_back(value);
        break;
      case 'o':
        options->output_dir = value;
        break;
      case 'q':
        options->quiet = true;
        break;
      case kKeepUnchanged:
        // This guard makes --check win when it comes first; when it comes second, its own case
        // overwrites the mode.
        if (options->mode != Mode::kCheck) options->mode = Mode::kKeepUnchanged;
        break;
      case kCheck:
        options->mode = Mode::kCheck;
        break;
      case kStrict:
        options->strict = true;
        break;
      case kDepfile:
        if (value == "-") {
          *err = "--depfile: '-' would be standard output, which carries the echo";
          return false;
        }
        options->depfile = value;
        break;
      case kSourceMap:
        options->source_map = true;
        break;
      case kInputs:
        options->inputs = value;
        break;
      case kWrap:
        // The mode must be spelled in full, unlike option names: `--wrap=pre` is refused.
        if (value == "none") {
          options->wrap = Wrap::kNone;
        } else if (value == "do") {
          options->wrap = Wrap::kDo;
        } else if (value == "preload") {
          options->wrap = Wrap::kPreload;
        } else {
          *err = "--wrap: '" + value + "' is not none, do or preload";
          return false;
        }
        options->wrap_given = true;
        break;
      case kModuleRoot:
        options->module_root = value;
        break;
      case kLocate:
        options->action = Options::Action::kLocate;
        // Kept as typed; its BUNDLE:LINE form is not checked here.
        options->locate = value;
        break;
      // Each value in kLong has a case above. An option added to the table without one would be
      // accepted and ignored.
      default:
        break;
    }
  }
  // In `-q foo -h` the parse stops at foo, which is reported, and -h is never read.
  if (optind < argc) {
    *err = "extra operand '" + words[static_cast<size_t>(optind)] + "'";
    return false;
  }
  // --help comes before --version, and either replaces the action --locate set, so check_modes
  // then raises no --locate conflict.
  if (help)
    options->action = Options::Action::kHelp;
  else if (version)
    options->action = Options::Action::kVersion;
  return check_modes(*options, err);
}

// Written by hand, apart from kLong and kShort: a new or changed option has to be entered here as
// well.
std::string usage_text() {
  return "Usage: lua_bundle [OPTION]...\n"
         "  or:  lua_bundle --locate BUNDLE:LINE\n"
         "  or:  lua_bundle --locate -\n"
         "Bundle the scripts listed in Lua/Lua.lua, each in its three editions, into\n"
         "all_test.lua, all_test.lua.eng and all_test.lua.eu, echoing each name.\n"
         "\n"
         "  -C, --directory=DIR    change to DIR first; several stack, each relative\n"
         "                           to the one before\n"
         "  -o, --output-dir=DIR   write the bundles into DIR (relative to the folder\n"
         "                           after -C); default: that folder\n"
         "  -q, --quiet            do not echo the names\n"
         "      --keep-unchanged   leave a bundle whose bytes would not change untouched\n"
         "      --check            write nothing; exit 1 if any output is out of date\n"
         "      --strict           take every warning about the list or a script as an\n"
         "                           error: the run fails and nothing is written\n"
         "      --depfile=FILE     write a Makefile-syntax depfile for make, ninja, CMake\n"
         "      --source-map       write BUNDLE.map beside each bundle (Source Map v3)\n"
         "      --inputs=FILE      refuse to read a file that FILE, one path a line,\n"
         "                           does not name (a build's declared inputs)\n"
         "      --wrap=MODE        none (the default): the scripts one after another;\n"
         "                           do: each in a block of its own; preload: each a\n"
         "                           module that require finds. Given, it also warns\n"
         "                           of what keeps the bundle from loading\n"
         "      --module-root=DIR  under --wrap=preload, the folder module paths start\n"
         "                           below (lib/pl/x.lua under lib is pl.x)\n"
         "      --locate BUNDLE:LINE  print the script and line behind a bundle line\n"
         "      --locate -         copy standard input to standard output, rewriting\n"
         "                           every BUNDLE:LINE place to the script's\n"
         "  -h, --help             display this help and exit\n"
         "      --version          output version information and exit\n"
         "\n"
         "Long options may be shortened to any unambiguous prefix. With --check, the\n"
         "other options say what the run to compare with would write.\n"
         "\n"
         "Exit status: 0 on success; 1 if a run failed (nothing was changed), an output\n"
         "is out of date (--check) or a line maps to no script (--locate); 2 for a\n"
         "usage error, and for trouble under --check or --locate.\n";
}

// The version stands between literals with no operator, so the compiler joins them: a build that
// defines it must give a quoted string.
std::string version_text() {
  return "lua_bundle " LUA_BUNDLE_VERSION
         "\n"
         "Copyright (C) 2026 the lua_bundle authors\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}
