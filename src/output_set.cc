#include "output_set.h"

#include "paths.h"
#include "process.h"

OutputSet::OutputSet(FileSystem& fs, Mode mode, const std::string& output_dir,
                     const std::string& depfile, bool source_maps, const std::string& prefix)
    : fs_(fs), mode_(mode) {
  for (size_t i = 0; i < kEditionCount; ++i) {
    bundles_[i].path = spelled_from(output_dir, std::string(kEditions[i].bundle));
    if (source_maps) maps_[i].path = bundles_[i].path + ".map";
  }
  depfile_.path = depfile;
  for (Output* output : all()) {
    output->shown = shown_path(prefix, output->path);
    output->stream = std::make_unique<BundleStream>(fs_, prefix);
  }
}

std::vector<OutputSet::Output*> OutputSet::all() {
  std::vector<Output*> outputs;
  for (Output& bundle : bundles_) outputs.push_back(&bundle);
  for (Output& map : maps_)
    if (!map.path.empty()) outputs.push_back(&map);
  if (!depfile_.path.empty()) outputs.push_back(&depfile_);
  return outputs;
}

bool OutputSet::open(std::string* err) {
  for (Output* output : all()) {
    if (!output->stream->open(output->path, mode_, err)) {
      *err = output->shown + ": " + *err;
      return false;
    }
  }
  return true;
}

bool OutputSet::commit(std::string* err, std::vector<std::string>* warnings) {
  std::vector<Output*> outputs = all();
  for (Output* output : outputs) {
    if (!output->stream->finish(err)) {
      *err = output->shown + ": " + *err;
      return false;
    }
    if (!output->stream->leftover().empty())
      warnings->push_back("warning: " + output->shown + ": " + output->stream->leftover());
  }
  // Whatever would make a commit fail is found before the first one.
  for (Output* output : outputs) {
    if (output->stream->writing() && !output->stream->file().ready(err)) {
      *err = output->shown + ": " + *err;
      return false;
    }
  }
  SignalHold hold;
  size_t put = 0;
  while (put < outputs.size() &&
         (!outputs[put]->stream->writing() || outputs[put]->stream->file().commit(err)))
    ++put;
  if (put == outputs.size()) {
    for (Output* output : outputs) {
      std::string warning;
      if (output->stream->writing() && !output->stream->file().settle(&warning))
        warnings->push_back("warning: " + output->shown + ": " + warning);
    }
    return true;
  }
  *err = outputs[put]->shown + ": " + *err;
  while (put > 0) {
    Output* output = outputs[--put];
    std::string why;
    if (output->stream->writing() && !output->stream->file().restore(&why))
      *err += "; " + output->shown + " not rolled back: " + why;
  }
  return false;
}
