#ifndef LUA_BUNDLE_BUNDLE_RUN_H_
#define LUA_BUNDLE_BUNDLE_RUN_H_

#include <string>

// Reads Lua/Lua.lua in the working directory and writes the three bundles,
// echoing each name on standard output. The bundles are replaced only when
// every name has gone through; on failure nothing on disk has changed and
// *err is the message to print after "lua_bundle: ".
bool run_bundle(std::string* err);

#endif  // LUA_BUNDLE_BUNDLE_RUN_H_
