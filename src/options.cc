#include "options.h"

#include <cstddef>

#ifndef LUA_BUNDLE_VERSION
#define LUA_BUNDLE_VERSION "0.0.0"
#endif

namespace {

enum class Takes { kNothing, kDirectory, kFile, kPlace };

struct OptionSpec {
  char short_name;  // 0: none
  const char* long_name;
  Takes takes;
};

constexpr OptionSpec kSpecs[] = {
    {'h', "help", Takes::kNothing},        {0, "version", Takes::kNothing},
    {'C', "directory", Takes::kDirectory}, {'o', "output-dir", Takes::kDirectory},
    {'q', "quiet", Takes::kNothing},       {0, "keep-unchanged", Takes::kNothing},
    {0, "check", Takes::kNothing},         {0, "depfile", Takes::kFile},
    {0, "strict", Takes::kNothing},        {0, "locate", Takes::kPlace},
};

const char* what_it_takes(Takes takes) {
  switch (takes) {
    case Takes::kDirectory:
      return "a directory";
    case Takes::kFile:
      return "a file";
    case Takes::kPlace:
      return "BUNDLE:LINE or -";
    case Takes::kNothing:
      break;
  }
  return "nothing";
}

void apply(const OptionSpec& spec, const std::string& value, Options* options) {
  const std::string name = spec.long_name;
  if (name == "help") {
    options->action = Options::Action::kHelp;
  } else if (name == "version") {
    if (options->action != Options::Action::kHelp) options->action = Options::Action::kVersion;
  } else if (name == "directory") {
    options->directories.push_back(value);
  } else if (name == "output-dir") {
    options->output_dir = value;
  } else if (name == "quiet") {
    options->quiet = true;
  } else if (name == "keep-unchanged") {
    if (options->mode != Mode::kCheck) options->mode = Mode::kKeepUnchanged;
  } else if (name == "check") {
    options->mode = Mode::kCheck;
  } else if (name == "strict") {
    options->strict = true;
  } else if (name == "depfile") {
    options->depfile = value;
  } else if (name == "locate") {
    if (options->action == Options::Action::kRun) options->action = Options::Action::kLocate;
    options->locate = value;
  }
}

std::string needs(const std::string& spelled, Takes takes) {
  return "option '" + spelled + "' needs " + what_it_takes(takes);
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, Options* options, std::string* err) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      *err = "unexpected argument '" + arg + "'";
      return false;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* spec = nullptr;
      for (const OptionSpec& candidate : kSpecs)
        if (name == candidate.long_name) spec = &candidate;
      if (spec == nullptr) {
        *err = "unrecognized option '" + arg.substr(0, eq) + "'";
        return false;
      }
      const std::string spelled = "--" + name;
      std::string value;
      if (spec->takes == Takes::kNothing) {
        if (eq != std::string::npos) {
          *err = "option '" + spelled + "' doesn't allow an argument";
          return false;
        }
      } else if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *err = needs(spelled, spec->takes);
        return false;
      }
      if (spec->takes != Takes::kNothing && value.empty()) {
        *err = needs(spelled, spec->takes);
        return false;
      }
      apply(*spec, value, options);
      continue;
    }
    // One or more short options; one that takes an argument ends the group,
    // with the rest of it or the next word as the argument.
    for (size_t at = 1; at < arg.size(); ++at) {
      const OptionSpec* spec = nullptr;
      for (const OptionSpec& candidate : kSpecs)
        if (candidate.short_name != 0 && candidate.short_name == arg[at]) spec = &candidate;
      if (spec == nullptr) {
        *err = std::string("invalid option -- '") + arg[at] + "'";
        return false;
      }
      if (spec->takes == Takes::kNothing) {
        apply(*spec, std::string(), options);
        continue;
      }
      std::string value;
      if (at + 1 < arg.size()) {
        value = arg.substr(at + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      if (value.empty()) {
        *err = needs(std::string("-") + spec->short_name, spec->takes);
        return false;
      }
      apply(*spec, value, options);
      break;
    }
  }
  return true;
}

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
         "      --check            write nothing; exit 1 if any bundle is out of date\n"
         "      --strict           take every warning about the list or a script as an\n"
         "                           error: the run fails and nothing is written\n"
         "      --depfile=FILE     write a Makefile-syntax depfile for make, ninja, CMake\n"
         "      --locate BUNDLE:LINE  print the script and line behind a bundle line\n"
         "      --locate -         copy standard input to standard output, rewriting\n"
         "                           every BUNDLE:LINE: place to the script's\n"
         "  -h, --help             display this help and exit\n"
         "      --version          output version information and exit\n"
         "\n"
         "Exit status: 0 on success; 1 if a run failed (nothing was changed), a bundle\n"
         "is out of date (--check) or a line maps to no script (--locate); 2 for a\n"
         "usage error, and for trouble under --check or --locate.\n";
}

std::string version_text() {
  return "lua_bundle " LUA_BUNDLE_VERSION
         "\n"
         "Copyright (C) 2026 the lua_bundle authors\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}
