// A bundle's source map as one of a run's outputs: it sees every byte of
// its bundle as the bundle is made, and once the bundle is finished writes
// the map (source_map.h), staged and put in place with the bundles.
#ifndef LUA_BUNDLE_SOURCE_MAP_SINK_H_
#define LUA_BUNDLE_SOURCE_MAP_SINK_H_

#include <memory>
#include <string>

#include "bundle_stream.h"
#include "file_system.h"
#include "frame_reader.h"
#include "run_mode.h"

class SourceMapSink : public ByteTap {
 public:
  // The map of the bundle at `bundle` (as the starting folder spells it)
  // is `bundle`.map. The bundle's scripts are named from the working
  // folder, which the starting folder spells `prefix`.
  SourceMapSink(FileSystem& fs, const std::string& bundle, const std::string& prefix);

  const std::string& path() const { return path_; }
  const std::string& shown() const { return shown_; }
  BundleStream& stream() { return stream_; }

  bool open(Mode mode, std::string* warning, std::string* err);
  void bytes(const char* data, size_t n) override;
  // Writes the map, naming each script by its path from the map's folder,
  // by their spellings alone: the same project gives the same map however
  // its folder was reached. `cwd` is the starting folder, absolute; empty
  // where it is not known.
  bool finish(const std::string& cwd, std::string* err);

 private:
  FileSystem& fs_;
  std::string bundle_, path_, shown_, prefix_;
  BundleStream stream_;
  BundleIndex index_;
  std::unique_ptr<BundleIndexer> indexer_;
};

#endif  // LUA_BUNDLE_SOURCE_MAP_SINK_H_
