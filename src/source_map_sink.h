// A bundle's source map as one of a run's outputs. It is made from what
// the writer knows: where each section starts and how many lines its script
// has, as Lua counts them (section_lines.h), a few bytes a section; the
// scripts' names are the run's, kept once for all three maps. Only where a
// script holds a line of its own that reads as a frame line is the bundle
// read back as --locate reads it, so that every line maps to what --locate
// names. Staged and put in place with the bundles.
#ifndef LUA_BUNDLE_SOURCE_MAP_SINK_H_
#define LUA_BUNDLE_SOURCE_MAP_SINK_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "bundle_stream.h"
#include "file_system.h"
#include "path_set.h"
#include "run_mode.h"
#include "section_lines.h"
#include "section_writer.h"

class SourceMapSink : public SectionTap {
 public:
  // The map of the bundle at `bundle` (as the starting folder spells it) is
  // `bundle`.map. Its scripts are the names of `names` with `suffix`,
  // listed from the working folder, which the starting folder spells
  // `prefix`.
  SourceMapSink(FileSystem& fs, const std::string& bundle, const std::string& prefix,
                const PathSet* names, std::string_view suffix);

  const std::string& path() const { return path_; }
  BundleStream& stream() { return stream_; }

  bool open(Mode mode, std::string* warning, std::string* err);

  // The next section is the script of names' name number `name`.
  void next_name(size_t name) { name_ = name; }
  void section(const std::string& path, const SectionFrame& frame) override;
  void script(const char* data, size_t n) override;
  void script_ended() override;

  // Writes the map once its bundle is finished, naming each script by its
  // path from the map's folder, by spellings alone: the same project gives
  // the same map however its folder was reached. `cwd` is the starting
  // folder, absolute; empty where it is not known.
  bool finish(const std::string& cwd, BundleStream& bundle, std::string* err);

 private:
  FileSystem& fs_;
  std::string bundle_, path_, prefix_;
  const PathSet* names_;
  std::string_view suffix_;
  BundleStream stream_;
  SectionLines lines_;
  size_t name_ = 0;
  // Per section, as varints: its name's number less the last section's,
  // its start line less the last section's, its script's line 1 less its
  // start line, and the script's lines. In blocks, never moved as it grows.
  std::deque<char> sections_;
  uint64_t last_start_ = 0;
  size_t last_name_ = static_cast<size_t>(-1);
};

#endif  // LUA_BUNDLE_SOURCE_MAP_SINK_H_
