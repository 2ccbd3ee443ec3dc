// How --locate and its filter name a bundle's script: by a path that opens
// the script from the folder the tool was started in, wherever the bundle
// lies. A bundle names each script as it was listed, relative to the folder
// it was made from, which the bundle itself does not record. What there
// is, in this order:
//   1. a source map beside the bundle, made with it: its sources are the
//      scripts' paths from the map's folder;
//   2. the path as listed, where it opens a file from the working folder,
//      from the bundle's folder, or from a folder above that;
//   3. else the path as listed, from the working folder.
// A name that climbs out of the starting folder and back in is folded to
// the short one ("../src/a.lua", run in src/, is "a.lua").
#ifndef LUA_BUNDLE_SCRIPT_NAMES_H_
#define LUA_BUNDLE_SCRIPT_NAMES_H_

#include <map>
#include <string>

#include "file_system.h"
#include "frame_reader.h"

class ScriptNames {
 public:
  // For the bundle at `bundle`, as the starting folder spells it, whose
  // sections are `index`'s; `prefix` spells the working folder (-C).
  ScriptNames(FileSystem& fs, const std::string& bundle, const BundleIndex& index,
              const std::string& prefix);

  // The name of the script of a section whose start line names `path`.
  std::string of(const std::string& path);

 private:
  bool opens(const std::string& path);
  std::string short_form(const std::string& path);

  FileSystem& fs_;
  std::string bundle_, prefix_;
  std::string cwd_;
  bool cwd_known_ = false;
  std::map<std::string, std::string> from_map_;  // section path -> source
  std::map<std::string, std::string> named_;     // answers so far
};

#endif  // LUA_BUNDLE_SCRIPT_NAMES_H_
