// Paths by their text alone: whether one is absolute, how one reads from
// another folder, and its plain spelling.
#ifndef LUA_BUNDLE_PATHS_H_
#define LUA_BUNDLE_PATHS_H_

#include <string>

bool is_absolute(const std::string& path);

// Whether `c` separates the parts of a path: '/', and on Windows '\\'.
bool is_separator(char c);

// Where the name is cut from its folder: the last separator, or on Windows
// the colon of a drive ("C:name"); npos for a bare name.
size_t last_separator(const std::string& path);

// The folder part of a path with its last separator ("dir/" of "dir/a"),
// empty for a bare name; and the name after it.
std::string folder_of(const std::string& path);
std::string leaf_of(const std::string& path);

// `path` as seen from the folder `prefix` is relative to ("" for the same
// folder). An absolute path stays as it is.
std::string spelled_from(const std::string& prefix, const std::string& path);

// The path as ninja and make spell it, by its text: "." and empty parts
// dropped, "dir/.." folded, leading ".." kept, "." when nothing is left. A
// ".." after a symbolic link to a folder is folded by text too, as those
// tools fold it. On Windows '\\' separates as '/' does and comes out as '/';
// a "\\?\\" path is left as it is, since the system takes it literally.
std::string normalize_path(const std::string& path);

// Whether normalize_path leaves `path` as it is.
bool is_normal(const std::string& path);

// Whether `path` is normal, relative, and neither "." nor climbing out of
// the folder it is read from: a folder's spelling can be put before it as
// it stands.
bool is_plain_relative(const std::string& path);

// How the folder the tool was started in spells `path`, given that it spells
// the working folder `prefix`. The tool opens every file by this spelling,
// and names it so in messages and the depfile: a ".." is taken as it is
// spelt, never after a link the kernel would follow first.
std::string shown_path(const std::string& prefix, const std::string& path);

#endif  // LUA_BUNDLE_PATHS_H_
