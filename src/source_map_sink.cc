#include "source_map_sink.h"

#include "paths.h"
#include "source_map.h"

SourceMapSink::SourceMapSink(FileSystem& fs, const std::string& bundle, const std::string& prefix)
    : fs_(fs),
      bundle_(bundle),
      path_(bundle + ".map"),
      shown_(path_),
      prefix_(prefix),
      stream_(fs, "") {}

bool SourceMapSink::open(Mode mode, std::string* warning, std::string* err) {
  indexer_ = std::make_unique<BundleIndexer>(&index_);
  if (stream_.open(path_, mode, err, warning)) return true;
  *err = shown_ + ": " + *err;
  return false;
}

void SourceMapSink::bytes(const char* data, size_t n) {
  std::string ignored;  // a bundle of the tool's own is always read
  indexer_->feed(data, n, &ignored);
}

bool SourceMapSink::finish(const std::string& cwd, std::string* err) {
  if (!indexer_->finish(err)) return false;
  auto absolute = [&cwd](const std::string& path) {
    return normalize_path(is_absolute(path) || cwd.empty() ? path : cwd + "/" + path);
  };
  const std::string folder = absolute(folder_of(bundle_).empty() ? "." : folder_of(bundle_));
  auto source = [&](const std::string& script) {
    const std::string spelled = shown_path(prefix_, script);
    return url_path(cwd.empty() ? spelled : relative_path(folder, absolute(spelled)));
  };
  auto write = [this](std::string_view text, std::string* e) { return stream_.write(text, e); };
  if (write_source_map(index_, leaf_of(bundle_), source, write, err)) return true;
  *err = shown_ + ": " + *err;
  return false;
}
