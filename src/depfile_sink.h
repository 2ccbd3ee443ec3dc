// The depfile as one of a run's outputs: written as the scripts are read,
// its targets and the list first, staged and put in place with the bundles.
// It refuses what it cannot name (depfile.h): a list, target or script
// path that a client would read back as another path.
#ifndef LUA_BUNDLE_DEPFILE_SINK_H_
#define LUA_BUNDLE_DEPFILE_SINK_H_

#include <memory>
#include <string>
#include <vector>

#include "bundle_stream.h"
#include "depfile.h"
#include "file_system.h"
#include "run_mode.h"

class DepfileSink {
 public:
  // `path` is the depfile spelt from the starting folder, as the run opens
  // it and as messages spell it.
  DepfileSink(FileSystem& fs, const std::string& path);

  const std::string& path() const { return path_; }
  BundleStream& stream() { return stream_; }

  // Why a script spelt `shown` from the starting folder cannot be named;
  // empty when it can.
  static std::string refusal(const std::string& shown) { return depfile_refusal(shown); }

  // Opens the depfile and writes its targets and the list, each spelt from
  // the starting folder; fails before anything is made when a target
  // cannot be named (the list was refused with the other outputs).
  bool open(Mode mode, const std::vector<std::string>& targets, const std::string& list,
            std::string* warning, std::string* err);
  // The editions of a name, read, spelt from the starting folder.
  bool add(const std::string* editions, std::string* err);
  bool finish(std::string* err);

 private:
  std::string path_;
  BundleStream stream_;
  std::unique_ptr<DepfileWriter> writer_;
};

#endif  // LUA_BUNDLE_DEPFILE_SINK_H_
