// One bundling run: the list read, every listed script's editions appended
// to their bundles in list order, each name echoed, and the bundles put in
// place only when every name has gone through.
#ifndef LUA_BUNDLE_BUNDLE_RUN_H_
#define LUA_BUNDLE_BUNDLE_RUN_H_

#include <string>
#include <vector>

#include "bundle_format.h"
#include "file_system.h"
#include "output.h"
#include "run_mode.h"
#include "script_reader.h"

struct BundleConfig {
  FileSystem* fs = &real_file_system();
  Output* echo = nullptr;  // where names are echoed; null: nowhere
  Mode mode = Mode::kWrite;
  std::string output_dir;  // where the bundles go; empty: the working folder
  std::string depfile;     // empty: none
  // The file naming the inputs a build declared, one a line; empty: none.
  std::string inputs;
  // How the folder the tool was started in spells the working folder, for
  // the depfile ("" when it is the same folder).
  std::string start_prefix;
  bool strict = false;       // any warning fails the run
  bool source_maps = false;  // a source map beside each bundle
  ReadAhead read_ahead = ReadAhead::kWhenLong;
  Wrap wrap = Wrap::kNone;
  // Given --wrap, even as --wrap=none: what keeps a bundle from loading as
  // one chunk is warned about.
  bool chunk_checks = false;
  std::string module_root;  // under Wrap::kPreload
};

struct RunReport {
  std::vector<std::string> warnings;
  std::vector<std::string> stale;  // under kCheck: one line per bundle out of date
};

// Reads Lua/Lua.lua in the working directory and writes the three bundles.
// On failure nothing on disk has changed and *err is the message to print
// after "lua_bundle: ".
bool run_bundle(const BundleConfig& config, RunReport* report, std::string* err);

#endif  // LUA_BUNDLE_BUNDLE_RUN_H_
