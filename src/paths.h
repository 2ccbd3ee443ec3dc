// Paths by their text alone: whether one is absolute, and how one reads
// from another folder.
#ifndef LUA_BUNDLE_PATHS_H_
#define LUA_BUNDLE_PATHS_H_

#include <string>

bool is_absolute(const std::string& path);

// `path` as seen from the folder `prefix` is relative to ("" for the same
// folder). An absolute path stays as it is.
std::string spelled_from(const std::string& prefix, const std::string& path);

#endif  // LUA_BUNDLE_PATHS_H_
