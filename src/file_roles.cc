#include "file_roles.h"

#include <cctype>
#include <utility>

#include "paths.h"

namespace {

// Windows names differ in case only by their spelling, not as files.
std::string spelling_key(const std::string& path) {
  std::string key = normalize_path(path);
#ifdef _WIN32
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return key;
}

// A path's last part, as normalizing leaves it unless it is "." or "..".
std::string leaf_key(const std::string& path) {
  std::string leaf = leaf_of(path);
#ifdef _WIN32
  for (char& c : leaf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return leaf;
}

}  // namespace

void FileRoles::add(Role role, const std::string& path, const FileInfo* info) {
  std::string final_path, ignored;
  if (!fs_.final_path(path, &final_path, &ignored)) final_path = path;
  remember({role, spelling_key(path), spelling_key(final_path), path, final_path, info != nullptr,
            info != nullptr ? info->id : FileId(), "", ""});
}

void FileRoles::remember(Known known) {
  known.leaf = leaf_key(known.spelling);
  known.final_leaf = leaf_key(known.final_spelling);
  known_.push_back(std::move(known));
}

std::string FileRoles::describe(const Known& known, const std::string& written) {
  std::string what = known.role == Role::kList        ? "is the list"
                     : known.role == Role::kBundle    ? "is the bundle"
                     : known.role == Role::kSourceMap ? "is the source map"
                                                      : "is the depfile";
  if (written != known.shown) what += " \"" + known.shown + "\"";
  return what;
}

bool FileRoles::add_output(Role role, const std::string& path, const std::string& written,
                           std::string* what) {
  // A path that cannot be looked into is compared by its spelling; writing
  // it fails later with the reason.
  std::string final_path, ignored;
  if (!fs_.final_path(path, &final_path, &ignored)) final_path = path;
  FileInfo info;
  const bool exists = fs_.stat(final_path, true, &info, &ignored) && info.identified;
  const std::string key = spelling_key(path), final_key = spelling_key(final_path);
  for (const Known& known : known_) {
    const bool same_name = key == known.spelling || key == known.final_spelling ||
                           final_key == known.spelling || final_key == known.final_spelling;
    if (same_name || (exists && known.exists && info.id == known.id)) {
      *what = describe(known, written);
      return false;
    }
  }
  remember({role, key, final_key, path, final_path, exists, exists ? info.id : FileId(), "", ""});
  return true;
}

bool FileRoles::by_spelling(const std::string& path, const std::string& written,
                            std::string* what) const {
  // Most scripts share no last part with any known file: those are told
  // apart without normalizing the whole path, which a run does for every
  // script.
  const std::string leaf = leaf_key(path);
  if (!leaf.empty() && leaf != "." && leaf != "..") {
    bool may_match = false;
    for (const Known& known : known_)
      may_match = may_match || leaf == known.leaf || leaf == known.final_leaf;
    if (!may_match) return false;
  }
  const std::string key = spelling_key(path);
  for (const Known& known : known_) {
    if (key == known.spelling || key == known.final_spelling) {
      *what = describe(known, written);
      return true;
    }
  }
  return false;
}

bool FileRoles::by_identity(const FileInfo& info, const std::string& written,
                            std::string* what) const {
  if (!info.identified) return false;
  for (const Known& known : known_) {
    if (!known.exists || !(known.id == info.id)) continue;
    // The identity a known file had when the run began may since be
    // another file's: the known file deleted, its number taken by a new
    // one. It counts only while the known file is still there as that file.
    FileInfo now;
    std::string ignored;
    if (!fs_.stat(known.final_path, true, &now, &ignored) || !(now.id == info.id)) continue;
    *what = describe(known, written);
    return true;
  }
  return false;
}
