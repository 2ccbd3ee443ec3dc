// The files one run produces: the three bundles and, when asked for, their
// source maps and the depfile. They are opened together in one mode and put in place together:
// all of them, or, where one cannot be, none, with those already in place
// rolled back where the system kept the old ones.
#ifndef LUA_BUNDLE_OUTPUT_SET_H_
#define LUA_BUNDLE_OUTPUT_SET_H_

#include <memory>
#include <string>
#include <vector>

#include "bundle_stream.h"
#include "editions.h"
#include "file_system.h"
#include "run_mode.h"

class OutputSet {
 public:
  // The bundles in `output_dir` ("" for the working directory) and, unless
  // `depfile` is empty, the depfile; messages spell them as the folder the
  // tool was started in does, which spells the working folder `prefix`.
  OutputSet(FileSystem& fs, Mode mode, const std::string& output_dir, const std::string& depfile,
            bool source_maps, const std::string& prefix);

  // Opens every file. On failure *err is the message, naming the file.
  bool open(std::string* err);

  BundleStream& bundle(size_t edition) { return *bundles_[edition].stream; }
  const std::string& bundle_path(size_t edition) const { return bundles_[edition].path; }
  const std::string& bundle_shown(size_t edition) const { return bundles_[edition].shown; }
  // The source map of a bundle, null when none is made.
  BundleStream* map(size_t edition) { return maps_[edition].stream.get(); }
  const std::string& map_path(size_t edition) const { return maps_[edition].path; }
  const std::string& map_shown(size_t edition) const { return maps_[edition].shown; }
  BundleStream* depfile() { return depfile_.stream.get(); }
  const std::string& depfile_shown() const { return depfile_.shown; }

  // Finishes every file, then puts in place those that are new. Everything
  // is written and closed before the first one is replaced, so a late
  // error still leaves all the old files as they were. A file put in place
  // whose old self cannot then be removed adds a warning.
  bool commit(std::string* err, std::vector<std::string>* warnings);

  // After commit, under the comparing modes: how each bundle differs.
  const Difference& difference(size_t edition) const {
    return bundles_[edition].stream->difference();
  }

 private:
  struct Output {
    std::string path;
    std::string shown;
    std::unique_ptr<BundleStream> stream;
  };
  // Bundles first, in edition order, then their maps, then the depfile:
  // the order of commit.
  std::vector<Output*> all();

  FileSystem& fs_;
  Mode mode_;
  Output bundles_[kEditionCount];
  Output maps_[kEditionCount];
  Output depfile_;
};

#endif  // LUA_BUNDLE_OUTPUT_SET_H_
