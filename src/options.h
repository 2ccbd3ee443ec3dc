// The command line, read by the system's getopt_long: short options that
// may be grouped, long options by any unambiguous prefix, with `=` or a
// separate argument, and `--` to end them. Errors are worded as GNU's
// getopt_long words them, on every system.
#ifndef LUA_BUNDLE_OPTIONS_H_
#define LUA_BUNDLE_OPTIONS_H_

#include <string>
#include <vector>

#include "bundle_format.h"
#include "run_mode.h"

struct Options {
  enum class Action { kRun, kHelp, kVersion, kLocate } action = Action::kRun;
  std::vector<std::string> directories;  // -C, in the order given
  std::string output_dir;                // -o; empty: the working folder
  std::string depfile;                   // empty: none
  std::string inputs;                    // the declared inputs' file; empty: none
  Wrap wrap = Wrap::kNone;
  bool wrap_given = false;   // --wrap was given, if only as --wrap=none
  std::string module_root;   // --module-root; empty: none
  std::string locate;        // BUNDLE:LINE, or - for a filter
  Mode mode = Mode::kWrite;  // --check wins over --keep-unchanged
  bool quiet = false;
  bool strict = false;
  bool source_map = false;
};

// False on a usage error, with *err the message to print after
// "lua_bundle: ".
bool parse_options(const std::vector<std::string>& args, Options* options, std::string* err);

// Whether the command line asks for --check or --locate, whose failures
// are trouble (status 2), read without allocating anything: for the end
// that running out of memory makes before the options are parsed. A
// command line that does not parse may be taken either way.
bool asks_for_check_or_locate(int argc, char* const* argv);

// The text of --help and of --version.
std::string usage_text();
std::string version_text();

#endif  // LUA_BUNDLE_OPTIONS_H_
