#include "paths.h"

#include <cctype>
#include <string_view>
#include <vector>

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

namespace {

// The part of an absolute path that ".." cannot climb above: "/", or on
// Windows "C:/", "C:" or "//server/share/".
size_t root_length(const std::string& path) {
#ifdef _WIN32
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !is_separator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
#endif
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

}  // namespace

size_t last_separator(const std::string& path) {
  for (size_t at = path.size(); at > 0; --at)
    if (is_separator(path[at - 1])) return at - 1;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return 1;
#endif
  return std::string::npos;
}

std::string folder_of(const std::string& path) {
  const size_t cut = last_separator(path);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string leaf_of(const std::string& path) {
  const size_t cut = last_separator(path);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_absolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return true;
#endif
  return false;
}

std::string spelled_from(const std::string& prefix, const std::string& path) {
  if (prefix.empty() || is_absolute(path)) return path;
#ifdef _WIN32
  // Windows takes a "\\?\" path as it stands, '/' included: it is joined
  // with '\\' alone.
  if (prefix.rfind("\\\\?\\", 0) == 0) {
    std::string joined = prefix;
    if (joined.back() != '\\') joined += '\\';
    for (char c : path) joined += c == '/' ? '\\' : c;
    return joined;
  }
#endif
  if (prefix.back() == '/' || prefix.back() == '\\') return prefix + path;
  return prefix + "/" + path;
}

bool is_normal(const std::string& path) {
  if (path.empty()) return false;
  if (path == ".") return true;
  const size_t root = root_length(path);
  if (root == path.size()) return root > 0;
#ifdef _WIN32
  if (path.find('\\') != std::string::npos) return false;
#endif
  bool may_climb = root == 0;  // a relative path may start with ".." parts
  for (size_t at = root; at <= path.size();) {
    size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part(path.data() + at, end - at);
    if (part.empty() || part == ".") return false;
    if (part == "..") {
      if (!may_climb) return false;
    } else {
      may_climb = false;
    }
    at = end + 1;
  }
  return true;
}

bool is_plain_relative(const std::string& path) {
  return is_normal(path) && !is_absolute(path) && path != "." && path.compare(0, 2, "..") != 0;
}

std::string shown_path(const std::string& prefix, const std::string& path) {
  // Nothing is at an empty name, from any folder.
  if (path.empty()) return path;
  // Most paths need no folding: a run spells every script this way.
  if (is_normal(path) && (prefix.empty() || (is_normal(prefix) && is_plain_relative(path))))
    return spelled_from(prefix, path);
  std::string folded = normalize_path(spelled_from(prefix, path));
  // A path that ends in a separator, "." or ".." names a folder, and must
  // go on naming one: "a.lua/" is not the file a.lua.
  const std::string last = leaf_of(path);
  if ((last.empty() || last == "." || last == "..") && !is_separator(folded.back())) folded += '/';
  return folded;
}

std::string normalize_path(const std::string& path) {
#ifdef _WIN32
  if (path.rfind("\\\\?\\", 0) == 0) return path;
#endif
  const size_t root = root_length(path);
  // "C:" alone names the drive's current folder, which ".." can leave.
  const bool can_climb = root == 0 || (root == 2 && path[1] == ':');
  std::string out = path.substr(0, root);
  for (char& c : out)
    if (is_separator(c)) c = '/';
  std::vector<std::string_view> parts;
  size_t climbs = 0;  // leading ".." of a relative path
  for (size_t at = root; at <= path.size();) {
    size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part(path.data() + at, end - at);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      else if (can_climb)
        ++climbs;
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  for (size_t i = 0; i < climbs; ++i) out += i + 1 < climbs || !parts.empty() ? "../" : "..";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}
