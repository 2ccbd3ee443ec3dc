/*
 * Takes one run's bundles, source maps and depfile from a plan to their final places. The
 * constructor builds the sinks, and open() checks their paths against the list and each other
 * before it opens a stream. As scripts are read, name(), section() and name_read() tell the maps,
 * the bundles and the depfile what is coming or was read. finish() then completes the streams in
 * order of dependence, and commit() puts them in place or rolls them back; abandon() discards them
 * after a failure. stale() turns the differences the streams hold into messages.
 */
#include "output_set.h"

#include "paths.h"
#include "process.h"

// Every path is opened as the starting folder spells it, which is also how
// messages name it.
OutputSet::OutputSet(FileSystem& fs, const OutputPlan& plan) : fs_(fs), plan_(plan), roles_(fs) {
  // The maps are made for all editions or for none, and name() and finish() rely on that. They
  // share names_, so a number given out there means the same script in each map.
  for (size_t i = 0; i < kEditionCount; ++i) {
    bundles_[i] = std::make_unique<Bundle>(fs, "");
    bundles_[i]->written = spelled_from(plan.output_dir, std::string(kEditions[i].bundle));
    bundles_[i]->path = shown_path(plan.prefix, bundles_[i]->written);
    if (plan.source_maps)
      maps_[i] = std::make_unique<SourceMapSink>(fs, bundles_[i]->path, plan.prefix, &names_,
                                                 kEditions[i].suffix);
  }
  if (!plan.depfile.empty()) {
    depfile_ = std::make_unique<DepfileSink>(fs, shown_path(plan.prefix, plan.depfile));
  }
}

// The entries point into the objects the set owns, so they must not outlive it. The streams can be
// changed through them even though this method is const.
std::vector<OutputSet::Entry> OutputSet::all() const {
  std::vector<Entry> entries;
  for (const auto& bundle : bundles_) entries.push_back({&bundle->stream, &bundle->path, true});
  for (const auto& map : maps_)
    if (map != nullptr) entries.push_back({&map->stream(), &map->path(), false});
  if (depfile_ != nullptr) entries.push_back({&depfile_->stream(), &depfile_->path(), false});
  return entries;
}

// The list is added first, so that every output is checked against it as well as against the
// outputs added earlier.
bool OutputSet::settle_roles(const std::string& list, const FileInfo& list_info, std::string* err) {
  roles_.add(FileRoles::Role::kList, list, &list_info);
  std::string what;
  auto add = [&](FileRoles::Role role, const std::string& path, const std::string& written) {
    if (roles_.add_output(role, path, written, &what)) return true;
    *err = path + ": " + what;
    return false;
  };
  for (const auto& bundle : bundles_)
    if (!add(FileRoles::Role::kBundle, bundle->path, bundle->written)) return false;
  for (const auto& map : maps_)
    if (map != nullptr && !add(FileRoles::Role::kSourceMap, map->path(), map->path())) return false;
  // A depfile refusal quotes the path from the plan, not the shown path that the other outputs
  // use.
  if (depfile_ == nullptr ||
      roles_.add_output(FileRoles::Role::kDepfile, depfile_->path(), plan_.depfile, &what))
    return true;
  *err = "--depfile \"" + plan_.depfile + "\": " + what;
  return false;
}

bool OutputSet::open(const std::string& list, const FileInfo& list_info,
                     std::vector<std::string>* warnings, std::string* err) {
  if (!settle_roles(list, list_info, err)) return false;
  // A list the depfile cannot name fails before any file is made.
  if (depfile_ != nullptr) {
    const std::string why = DepfileSink::refusal(list);
    if (!why.empty()) {
      *err = "--depfile: \"" + list + "\": " + why;
      return false;
    }
  }
  std::string warning;
  // Clearing the text keeps one file's warning from being reported again under the next file's
  // name.
  auto noted = [&](const std::string& shown) {
    if (!warning.empty()) warnings->push_back("warning: " + shown + ": " + warning);
    warning.clear();
  };
  // Bundle errors get their path here, while those from the map and depfile sinks are passed on as
  // they come.
  for (const auto& bundle : bundles_) {
    if (!bundle->stream.open(bundle->path, plan_.mode, err, &warning)) {
      *err = bundle->path + ": " + *err;
      return false;
    }
    noted(bundle->path);
  }
  for (const auto& map : maps_) {
    if (map == nullptr) continue;
    if (!map->open(plan_.mode, &warning, err)) return false;
    noted(map->path());
  }
  if (depfile_ == nullptr) return true;
  std::vector<std::string> targets;
  for (const auto& bundle : bundles_) targets.push_back(bundle->path);
  for (const auto& map : maps_)
    if (map != nullptr) targets.push_back(map->path());
  // The result is kept until the warning has been noted, so a warning is passed on even when the
  // open fails.
  const bool ok = depfile_->open(plan_.mode, targets, list, &warning, err);
  noted(depfile_->path());
  return ok;
}

// The depfile's reason comes first; the roles are asked only when it has none.
std::string OutputSet::refusal(const std::string& path, const std::string& written) const {
  std::string why;
  if (depfile_ != nullptr) why = DepfileSink::refusal(path);
  if (why.empty()) roles_.by_spelling(path, written, &why);
  return why;
}

std::string OutputSet::refusal(const FileInfo& opened, const std::string& written) const {
  std::string why;
  roles_.by_identity(opened, written, &why);
  return why;
}

// Without source maps this returns early, which also keeps the loop from following null maps. With
// them, the name is added once and its number goes to every map.
void OutputSet::name(std::string_view kept) {
  if (!plan_.source_maps) return;
  size_t number = 0;
  names_.add_kept(kept, &number);
  for (const auto& map : maps_) map->next_name(number);
}

void OutputSet::section(size_t edition, const std::string& path, size_t line) {
  bundles_[edition]->stream.mark(path, line);
}

bool OutputSet::name_read(const std::string* paths, std::string* err) {
  return depfile_ == nullptr || depfile_->add(paths, err);
}

bool OutputSet::finish(std::string* err) {
  // The maps are made from their finished bundles, and the depfile names
  // every file read: each is finished before its own stream.
  for (const auto& bundle : bundles_) {
    if (!bundle->stream.finish(err)) {
      *err = bundle->path + ": " + *err;
      return false;
    }
  }
  // The maps name their sources from the working folder: asked for only
  // when there are maps.
  std::string cwd, ignored;
  // The first map stands for all of them. A working folder that cannot be found is no failure: the
  // maps are finished with an empty one.
  if (maps_[0] != nullptr && !fs_.current_dir(&cwd, &ignored)) cwd.clear();
  for (size_t i = 0; i < kEditionCount; ++i) {
    if (maps_[i] == nullptr) continue;
    if (!maps_[i]->finish(cwd, bundles_[i]->stream, err)) return false;
    if (!maps_[i]->stream().finish(err)) {
      *err = maps_[i]->path() + ": " + *err;
      return false;
    }
  }
  if (depfile_ == nullptr) return true;
  if (!depfile_->finish(err)) return false;
  if (depfile_->stream().finish(err)) return true;
  *err = depfile_->path() + ": " + *err;
  return false;
}

// Works in two passes: every output is checked first, then they are committed in the order of
// all(). If the third of seven fails, put stays at 2, and entries 1 and 0 are restored, newest
// first.
bool OutputSet::commit(std::vector<std::string>* warnings, std::string* err) {
  const std::vector<Entry> outputs = all();
  // Whatever would make a commit fail is found before the first one: an
  // old file kept that changed meanwhile, a file held open on Windows.
  for (const Entry& output : outputs) {
    if (!output.stream->still_same(err) ||
        (output.stream->writing() && !output.stream->file().ready(err))) {
      *err = *output.shown + ": " + *err;
      return false;
    }
  }
  // Lives until the function returns, so it spans the settling and the rollback as well as the
  // commits.
  SignalHold hold;
  size_t put = 0;
  // An output that is not being written counts as put without a commit, so put can reach the end
  // even when nothing is replaced.
  while (put < outputs.size() &&
         (!outputs[put].stream->writing() || outputs[put].stream->file().commit(err)))
    ++put;
  if (put == outputs.size()) {
    // Settling waits until every commit has succeeded, since restore() may be needed up to then. A
    // failure here is only a warning, as the new files are already in place.
    for (const Entry& output : outputs) {
      std::string warning;
      if (output.stream->writing() && !output.stream->file().settle(&warning))
        warnings->push_back("warning: " + *output.shown + ": " + warning);
    }
    return true;
  }
  *err = *outputs[put].shown + ": " + *err;
  while (put > 0) {
    // The decrement comes before the use, so the output whose commit failed is not itself
    // restored.
    const Entry& output = outputs[--put];
    std::string why;
    if (output.stream->writing() && !output.stream->file().restore(&why))
      *err += "; " + *output.shown + " not rolled back: " + why;
  }
  return false;
}

// One failed discard does not stop the others.
void OutputSet::abandon(std::vector<std::string>* warnings) {
  for (const Entry& output : all()) {
    std::string warning;
    if (!output.stream->discard(&warning))
      warnings->push_back("warning: " + *output.shown + ": " + warning);
  }
}

std::vector<std::string> OutputSet::stale(
    const std::function<std::string(size_t line)>& place) const {
  std::vector<std::string> lines;
  for (const Entry& output : all()) {
    const Difference& difference = output.stream->difference();
    std::string line = *output.shown + ": out of date";
    switch (difference.kind) {
      case Difference::Kind::kNone:
        // Continues the outer loop, so an output without a difference adds no line.
        continue;
      case Difference::Kind::kMissing:
        line += ": " + difference.reason;
        break;
      case Difference::Kind::kSection:
        line += " from \"" + difference.path + "\" (" + place(difference.line) + ")";
        break;
      case Difference::Kind::kLonger:
        // Maps and the depfile have no sections to name: that one differs
        // is what there is.
        if (output.has_sections) line += ": longer than a run makes it";
        break;
    }
    lines.push_back(line);
  }
  return lines;
}
