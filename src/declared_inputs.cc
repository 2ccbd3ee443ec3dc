/*
 * Turns the list into a set of normalized spellings once, then answers each query by lookup: the
 * path as given first, then its absolute or relative counterpart through the starting folder.
 */
#include "declared_inputs.h"

#include <string_view>

#include "file_load.h"
#include "paths.h"

bool DeclaredInputs::load(FileSystem& fs, const std::string& path, std::string* err) {
  FileBuffer text;
  if (!load_whole_file(fs, path, &text, err)) {
    *err = "--inputs \"" + path + "\": " + *err;
    return false;
  }
  loaded_ = true;
  const std::string_view all(text.data.get(), text.size);
  for (size_t at = 0, end = 0; at < all.size(); at = end + 1) {
    end = all.find('\n', at);
    // A last line without LF ends at the size; the next `at` is then past it and the loop stops.
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string declared(line);
    paths_.add(is_normal(declared) ? declared : normalize_path(declared));
    // Lets allows() skip building an absolute spelling that no declared path could match.
    any_absolute_ = any_absolute_ || is_absolute(declared);
  }
  // Without it only the spellings themselves can match.
  std::string ignored;
  if (!fs.current_dir(&cwd_, &ignored)) cwd_.clear();
  if (!cwd_.empty()) cwd_ = normalize_path(cwd_);
  return true;
}

bool DeclaredInputs::allows(const std::string& shown) const {
  if (!loaded_ || paths_.contains(shown)) return true;
  if (cwd_.empty()) return false;
  if (!is_absolute(shown))
    return any_absolute_ && paths_.contains(normalize_path(cwd_ + "/" + shown));
  // An absolute spelling of a file below the starting folder, declared
  // from there.
  const std::string below = cwd_ == "/" ? cwd_ : cwd_ + "/";
  // With cwd_ "/w", "/w/a.lua" is looked up as "a.lua"; the slash ending `below` keeps "/w2/a.lua"
  // out.
  return shown.compare(0, below.size(), below) == 0 && paths_.contains(shown.substr(below.size()));
}
