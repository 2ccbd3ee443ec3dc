#ifndef LUA_BUNDLE_BUNDLE_RUN_H_
#define LUA_BUNDLE_BUNDLE_RUN_H_

#include <string>
#include <vector>

struct BundleConfig {
  std::string output_dir;  // where the bundles go; empty: the working folder
  std::string depfile;     // empty: none
  // How the folder the tool was started in spells the working folder, for
  // the depfile ("" when it is the same folder).
  std::string start_prefix;
  bool echo = true;
  bool keep_unchanged = false;
  bool check = false;  // compare only, write nothing
};

struct RunReport {
  std::vector<std::string> warnings;
  std::vector<std::string> stale;  // under check: one line per bundle out of date
};

// Reads Lua/Lua.lua in the working directory and writes the three bundles,
// echoing each name on standard output. The bundles are replaced only when
// every name has gone through; on failure nothing on disk has changed and
// *err is the message to print after "lua_bundle: ".
bool run_bundle(const BundleConfig& config, RunReport* report, std::string* err);

#endif  // LUA_BUNDLE_BUNDLE_RUN_H_
