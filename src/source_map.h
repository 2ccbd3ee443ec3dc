// A bundle's Source Map, revision 3, for debuggers and error reporters that
// map generated lines back to their sources without the tool: one segment
// at column 0 for every line of a script, pointing at that line of it; the
// frame's lines get none. It is made from what the writer counted
// (section_lines.h), or from the bundle's index (frame_reader.h) where a
// script holds a line that reads as a frame line, so that it names for every
// line exactly what --locate names.
#ifndef LUA_BUNDLE_SOURCE_MAP_H_
#define LUA_BUNDLE_SOURCE_MAP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_reader.h"
#include "streams.h"

// A path as a URL path: '/' between its parts, and every byte outside the
// unreserved ones and '/' percent-encoded.
std::string url_path(std::string_view path);

// The path that leads from folder `from` to `to`, both absolute and
// normalized: "../scripts/a.lua".
std::string relative_path(const std::string& from, const std::string& to);

// The URL path of each script from the folder of a map, for scripts spelled
// from the starting folder: url_path of relative_path, with what every
// script shares worked out once, as a map of many thousand scripts names
// each of them.
class ScriptUrls {
 public:
  // `cwd` is the starting folder, absolute; where it is empty the spelling
  // itself is the URL. `map_folder` is the map's folder as the starting
  // folder spells it.
  ScriptUrls(const std::string& cwd, const std::string& map_folder);
  std::string operator()(const std::string& spelled) const;

 private:
  std::string absolute(const std::string& path) const;

  std::string cwd_, folder_;
  // Where the map's folder is the starting folder or lies below it: its
  // parts below it. Elsewhere: the way from it to the starting folder.
  bool below_cwd_ = false;
  std::vector<std::string> below_;
  std::string climb_;
};

// A URL path back as a path: percent escapes decoded.
std::string path_of_url(std::string_view url);

// Reads the "file" and "sources" of a map written as write_source_map
// writes them (or by any tool that puts them before "mappings"), without
// reading the rest. False when `read` fails or the map is not one.
bool read_map_sources(const ReadBytes& read, std::string* file, std::vector<std::string>* sources);

// One section as a map sees it: its source's number, the bundle line of its
// script's line 1, and the bundle lines [begin, end) that name script
// lines (BundleSection::script_begin and script_end).
struct MapSection {
  uint32_t source = 0;
  uint64_t first_line = 0, begin = 0, end = 0;
};

// Writes the map of the bundle named `file` through `write`, in pieces:
// `sources` sources, the URL of each given by `source`, then the sections
// `next` gives in bundle order, until it gives none.
bool write_source_map(const std::string& file, size_t sources,
                      const std::function<std::string(size_t)>& source,
                      const std::function<bool(MapSection*)>& next, const WriteText& write,
                      std::string* err);

// The same for a bundle read back; `source` gives the URL of each script
// path the bundle names.
bool write_source_map(const BundleIndex& index, const std::string& file,
                      const std::function<std::string(const std::string&)>& source,
                      const WriteText& write, std::string* err);

#endif  // LUA_BUNDLE_SOURCE_MAP_H_
