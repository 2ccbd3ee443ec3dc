/*
 * Settles which name stands for a path that a bundle's sections use. The constructor decides once
 * whether the source map can be used, and fills from_map_ wholly or leaves it empty. After that,
 * of() looks there first, else probes folders through opens(), then shortens the answer with
 * short_form() and keeps it in named_, so a repeated path costs no further probing.
 */
#include "script_names.h"

#include <vector>

#include "paths.h"
#include "source_map.h"

namespace {

// The folders above the bundle's that are tried, at the most.
constexpr int kFoldersUp = 16;

// `path` without its leading ".." parts: what a source must end in to be
// that section's.
std::string tail_of(const std::string& path) {
  // Normalizing first gathers the climbs at the front: "../x/../../a.lua" becomes "../../a.lua",
  // then "a.lua".
  std::string normal = normalize_path(path);
  while (normal.rfind("../", 0) == 0) normal.erase(0, 3);
  // A path of climbs alone ends as "..", without the slash the loop looks for.
  return normal == ".." ? std::string() : normal;
}

bool ends_in_parts(const std::string& path, const std::string& tail) {
  if (tail.empty() || path.size() < tail.size()) return tail.empty();
  if (path.compare(path.size() - tail.size(), tail.size(), tail) != 0) return false;
  // The tail must start at a part: "src/a.lua" ends in "a.lua", "xa.lua" does not.
  return path.size() == tail.size() || is_separator(path[path.size() - tail.size() - 1]);
}

}  // namespace

ScriptNames::ScriptNames(FileSystem& fs, const std::string& bundle, const BundleIndex& index,
                         const std::string& prefix)
    : fs_(fs), bundle_(bundle), prefix_(prefix) {
  // The map is taken only where it is this bundle's: its file is the
  // bundle's name, and its sources are the bundle's scripts, each once, in
  // the order the bundle first names them.
  OsHandle handle = kNoHandle;
  std::string ignored;
  if (!fs_.open(bundle + ".map", Access::kReadNoWait, &handle, &ignored)) return;
  FileInfo info;
  std::string file;
  std::vector<std::string> sources;
  const bool read =
      fs_.info(handle, &info, &ignored) && info.kind == FileInfo::Kind::kRegular &&
      read_map_sources([this, handle](char* buf, size_t n, size_t* got,
                                      std::string* e) { return fs_.read(handle, buf, n, got, e); },
                       &file, &sources);
  // Closed before the result is looked at, so a failed read leaves no handle open.
  fs_.close(handle, &ignored);
  if (!read || file != leaf_of(bundle)) return;
  std::vector<const std::string*> order;
  std::map<std::string, bool> seen;
  for (const BundleSection& section : index.sections)
    if (seen.emplace(section.path, true).second) order.push_back(&section.path);
  if (order.size() != sources.size()) return;
  std::map<std::string, std::string> taken;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string source = path_of_url(sources[i]);
    if (!ends_in_parts(normalize_path(source), tail_of(*order[i]))) return;
    // Sources are relative to the map's folder: for "out/b.lua", "../src/a.lua" becomes
    // "src/a.lua".
    taken[*order[i]] = shown_path(folder_of(bundle), source);
  }
  // Handed over only after the last source matched, so one mismatch drops the whole map.
  from_map_ = std::move(taken);
}

bool ScriptNames::opens(const std::string& path) {
  FileInfo info;
  std::string ignored;
  return fs_.stat(path, true, &info, &ignored) && info.kind != FileInfo::Kind::kDirectory;
}

std::string ScriptNames::short_form(const std::string& path) {
  if (path.rfind("../", 0) != 0 && !is_absolute(path)) return path;
  if (!cwd_known_) {
    std::string ignored;
    // A failure is remembered as an empty cwd_, and paths then stay as they are.
    if (!fs_.current_dir(&cwd_, &ignored)) cwd_.clear();
    cwd_known_ = true;
  }
  if (cwd_.empty()) return path;
  const std::string here = normalize_path(cwd_);
  const std::string shorter =
      relative_path(here, normalize_path(is_absolute(path) ? path : here + "/" + path));
  return shorter.empty() || shorter.size() >= path.size() ? path : shorter;
}

std::string ScriptNames::of(const std::string& path) {
  auto known = named_.find(path);
  if (known != named_.end()) return known->second;
  std::string name;
  if (auto mapped = from_map_.find(path); mapped != from_map_.end()) {
    name = mapped->second;
  } else {
    name = shown_path(prefix_, path);
    if (!opens(name)) {
      std::string folder = folder_of(bundle_);
      // Step 0 is the bundle's own folder; the nearest folder that has the file wins.
      for (int up = 0; up <= kFoldersUp; ++up) {
        const std::string tried = shown_path(folder, path);
        if (opens(tried)) {
          name = tried;
          break;
        }
        // Above the root there is nothing more.
        if (is_absolute(folder) && normalize_path(folder) == normalize_path(folder + "..")) break;
        folder += "../";
      }
    }
  }
  name = short_form(name);
  // Keyed by the section's path, not by the name found.
  named_[path] = name;
  return name;
}
