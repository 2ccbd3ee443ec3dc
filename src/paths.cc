#include "paths.h"

bool is_absolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return true;
#endif
  return false;
}

std::string spelled_from(const std::string& prefix, const std::string& path) {
  if (prefix.empty() || is_absolute(path)) return path;
  if (prefix.back() == '/' || prefix.back() == '\\') return prefix + path;
  return prefix + "/" + path;
}
