#include "output_set.h"

#include "depfile.h"
#include "paths.h"
#include "process.h"

bool OutputSet::open(const std::string& output_dir, const std::string& depfile, std::string* err) {
  for (size_t i = 0; i < kEditionCount; ++i) {
    bundle_paths_[i] = spelled_from(output_dir, std::string(kEditions[i].bundle));
    bundles_[i] = std::make_unique<BundleStream>(fs_);
  }
  if (!depfile.empty()) {
    depfile_path_ = depfile;
    depfile_ = std::make_unique<BundleStream>(fs_);
  }
  for (auto [stream, path] : all()) {
    if (!stream->open(*path, mode_, err)) {
      *err = *path + ": " + *err;
      return false;
    }
  }
  return true;
}

std::vector<std::pair<BundleStream*, const std::string*>> OutputSet::all() {
  std::vector<std::pair<BundleStream*, const std::string*>> files;
  for (size_t i = 0; i < kEditionCount; ++i)
    files.emplace_back(bundles_[i].get(), &bundle_paths_[i]);
  if (depfile_) files.emplace_back(depfile_.get(), &depfile_path_);
  return files;
}

bool OutputSet::commit(std::string* err, std::vector<std::string>* warnings) {
  auto files = all();
  for (auto [stream, path] : files) {
    if (!stream->finish(err)) {
      *err = *path + ": " + *err;
      return false;
    }
  }
  SignalHold hold;
  size_t put = 0;
  while (put < files.size() &&
         (!files[put].first->writing() || fs_.stage_commit(&files[put].first->file(), err)))
    ++put;
  if (put == files.size()) {
    for (auto [stream, path] : files) {
      std::string warning;
      if (stream->writing() && !fs_.stage_settle(&stream->file(), &warning))
        warnings->push_back("warning: " + *path + ": " + warning);
    }
    return true;
  }
  *err = *files[put].second + ": " + *err;
  while (put > 0) {
    auto [stream, path] = files[--put];
    std::string why;
    if (stream->writing() && !fs_.stage_restore(&stream->file(), &why))
      *err += "; " + *path + " not rolled back: " + why;
  }
  return false;
}
