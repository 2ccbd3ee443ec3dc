// The files one run produces: the three bundles and, when asked for, the
// depfile. They are opened together in one mode and put in place together:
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
  OutputSet(FileSystem& fs, Mode mode) : fs_(fs), mode_(mode) {}

  // Opens the bundles in `output_dir` ("" for the working directory) and,
  // unless `depfile` is empty, the depfile. On failure *err is the message,
  // naming the file.
  bool open(const std::string& output_dir, const std::string& depfile, std::string* err);

  BundleStream& bundle(size_t edition) { return *bundles_[edition]; }
  const std::string& bundle_path(size_t edition) const { return bundle_paths_[edition]; }
  BundleStream* depfile() { return depfile_.get(); }
  const std::string& depfile_path() const { return depfile_path_; }

  // Finishes every file, then puts in place those that are new. Everything
  // is written and closed before the first one is replaced, so a late
  // error still leaves all the old files as they were. A file put in place
  // whose old self cannot then be removed adds a warning.
  bool commit(std::string* err, std::vector<std::string>* warnings);

  // After commit, under the comparing modes: how each bundle differs.
  const Difference& difference(size_t edition) const { return bundles_[edition]->difference(); }

 private:
  // Bundles first, in edition order, then the depfile: the order of commit.
  std::vector<std::pair<BundleStream*, const std::string*>> all();

  FileSystem& fs_;
  Mode mode_;
  std::unique_ptr<BundleStream> bundles_[kEditionCount];
  std::string bundle_paths_[kEditionCount];
  std::unique_ptr<BundleStream> depfile_;
  std::string depfile_path_;
};

#endif  // LUA_BUNDLE_OUTPUT_SET_H_
