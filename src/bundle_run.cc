#include "bundle_run.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "depfile.h"
#include "editions.h"
#include "file_load.h"
#include "file_roles.h"
#include "frame_reader.h"
#include "list_lint.h"
#include "name_list.h"
#include "output_set.h"
#include "paths.h"
#include "script_reader.h"
#include "section_writer.h"
#include "source_map.h"

namespace {

// Everything a run holds while it walks the list.
struct Run {
  const BundleConfig& config;
  RunReport* report;
  NameList list;
  OutputSet outputs;
  FileRoles roles;
  std::unique_ptr<ScriptReader> reader;
  std::unique_ptr<DepfileWriter> depfile;  // while one is written
  // Under --inputs: the files the build declared, as the folder the tool
  // was started in spells them; nothing else is read.
  bool declared_only = false;
  std::unordered_set<std::string> declared;

  std::string shown(const std::string& path) const { return shown_path(config.start_prefix, path); }
};

bool echo(const BundleConfig& config, const std::string& name, std::string* err) {
  if (config.echo == nullptr || (config.echo->write(name, err) && config.echo->write(" \n", err)))
    return true;
  *err = "standard output: " + *err;
  return false;
}

// No output may be the list or another output; this is settled before any
// file is made.
bool check_outputs(Run* run, std::string* err) {
  const std::string list = run->shown(std::string(kListPath));
  run->roles.add(FileRoles::Role::kList, std::string(kListPath), list, &run->list.text().info);
  std::string what;
  auto add = [&](FileRoles::Role role, const std::string& path, const std::string& shown) {
    if (run->roles.add_output(role, path, shown, &what)) return true;
    *err = shown + ": " + what;
    return false;
  };
  for (size_t i = 0; i < kEditionCount; ++i)
    if (!add(FileRoles::Role::kBundle, run->outputs.bundle_path(i), run->outputs.bundle_shown(i)))
      return false;
  for (size_t i = 0; i < kEditionCount && run->outputs.map(i) != nullptr; ++i)
    if (!add(FileRoles::Role::kSourceMap, run->outputs.map_path(i), run->outputs.map_shown(i)))
      return false;
  if (run->config.depfile.empty()) return true;
  const std::string& depfile = run->config.depfile;
  if (run->roles.add_output(FileRoles::Role::kDepfile, depfile, run->shown(depfile), &what))
    return true;
  *err = "--depfile \"" + depfile + "\": " + what;
  return false;
}

constexpr const char* kUndeclared = "not among the declared inputs (--inputs)";

// Opens the next script, unless it is refused: a path the build did not
// declare, a path the depfile cannot carry, or one that is the list, a
// bundle or the depfile, which would be read while it is written. Such a script is refused by its
// name before a byte of it is read (a long list's reader may have opened it ahead), and as a file
// once it is open.
bool open_script(Run* run, const std::string& path, const std::string& shown, std::string* err) {
  ScriptReader& reader = *run->reader;
  if (run->declared_only && run->declared.count(shown) == 0) *err = kUndeclared;
  if (run->depfile && err->empty()) *err = depfile_refusal(shown);
  if (!err->empty() || run->roles.by_spelling(path, err)) {
    reader.skip();
    return false;
  }
  FileInfo info;
  if (!reader.open(&info, err)) return false;
  if (!run->roles.by_identity(info, path, err)) return true;
  std::string ignored;
  reader.close(&ignored);
  return false;
}

// The three editions of one name, each to its bundle.
bool bundle_name(Run* run, const ListedName& listed, const std::string* paths, std::string* err) {
  if (!echo(run->config, listed.name, err)) return false;
  for (size_t i = 0; i < kEditionCount; ++i) {
    const std::string& path = paths[i];
    BundleStream& stream = run->outputs.bundle(i);
    stream.mark(path, listed.line);
    // Only the depfile and the declared inputs spell scripts from the
    // starting folder.
    const std::string shown = run->depfile || run->declared_only ? run->shown(path) : std::string();
    err->clear();
    std::string first_bytes;
    const SectionResult result =
        open_script(run, path, shown, err)
            ? append_section(&stream, path, run->reader.get(), err, &first_bytes)
            : SectionResult::kScriptFailed;
    switch (result) {
      case SectionResult::kOk:
        if (const std::string why = script_start_warning(first_bytes); !why.empty())
          run->report->warnings.push_back(
              std::string("warning: \"").append(path).append("\": ").append(why));
        break;
      case SectionResult::kScriptFailed:
        *err = run->list.place(listed.line) + ": \"" + path + "\": " + *err;
        return false;
      case SectionResult::kBundleFailed:
        *err = run->outputs.bundle_shown(i) + ": " + *err;
        return false;
    }
    if (run->depfile && !run->depfile->add(shown, err)) {
      *err = run->outputs.depfile_shown() + ": " + *err;
      return false;
    }
  }
  return true;
}

// The declared inputs, read before any other file: one path a line, as the
// folder the tool was started in spells it, CR LF or LF, blank lines left
// out. The list must be one of them.
bool load_declared(Run* run, std::string* err) {
  const std::string& file = run->config.inputs;
  if (file.empty()) return true;
  FileBuffer text;
  if (!load_whole_file(*run->config.fs, file, &text, err)) {
    *err = "--inputs \"" + run->shown(file) + "\": " + *err;
    return false;
  }
  run->declared_only = true;
  const std::string_view all(text.data.get(), text.size);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) run->declared.insert(normalize_path(std::string(line)));
    at = end + 1;
  }
  const std::string list = run->shown(std::string(kListPath));
  if (run->declared.count(list) != 0) return true;
  *err = list + ": " + kUndeclared;
  return false;
}

// Names are taken from the list a plan at a time, and no name after one
// that is refused is ever opened.
bool bundle_names(Run* run, std::string* err) {
  std::vector<ListedName> batch;
  std::vector<std::string> paths;
  std::string list_err;  // why the list stopped early, if it did
  bool list_ended = false;
  while (!list_ended) {
    // The reader may change its mind on the size of a plan as the list goes.
    const size_t per_plan = std::max<size_t>(1, run->reader->batch_size() / kEditionCount);
    if (batch.size() < per_plan) batch.resize(per_plan);
    size_t count = 0;
    while (count < per_plan && !list_ended) {
      if (run->list.next(&batch[count], &list_err))
        ++count;
      else
        list_ended = true;
    }
    // Assigned in place, so that the strings keep their room from plan to
    // plan.
    paths.resize(count * kEditionCount);
    for (size_t n = 0; n < count; ++n)
      for (size_t i = 0; i < kEditionCount; ++i)
        paths[n * kEditionCount + i].assign(batch[n].name).append(kEditions[i].suffix);
    if (count > 0) run->reader->plan(paths);
    for (size_t n = 0; n < count; ++n)
      if (!bundle_name(run, batch[n], &paths[n * kEditionCount], err)) return false;
  }
  if (list_err.empty()) return true;
  *err = list_err;
  return false;
}

// A list the depfile cannot name fails before any file is made.
bool refuse_depfile_list(const Run& run, std::string* err) {
  if (run.config.depfile.empty()) return true;
  const std::string list = run.shown(std::string(kListPath));
  const std::string why = depfile_refusal(list);
  if (why.empty()) return true;
  *err = "--depfile: \"" + list + "\": " + why;
  return false;
}

// The depfile is written as the scripts are read; its targets and the list
// go first, and must be paths it can carry.
bool start_depfile(Run* run, std::string* err) {
  BundleStream* stream = run->outputs.depfile();
  if (stream == nullptr) return true;
  std::vector<std::string> targets;
  for (size_t i = 0; i < kEditionCount; ++i) targets.push_back(run->outputs.bundle_shown(i));
  for (size_t i = 0; i < kEditionCount; ++i)
    if (run->outputs.map(i) != nullptr) targets.push_back(run->outputs.map_shown(i));
  const std::string list = run->shown(std::string(kListPath));
  for (const std::string& path : targets) {
    const std::string why = depfile_refusal(path);
    if (!why.empty()) {
      *err = "--depfile: \"" + path + "\": ";
      err->append(why);
      return false;
    }
  }
  run->depfile = std::make_unique<DepfileWriter>(
      [stream](std::string_view text, std::string* e) { return stream->write(text, e); });
  if (run->depfile->start(targets, err) && run->depfile->add(list, err)) return true;
  *err = run->outputs.depfile_shown() + ": " + *err;
  return false;
}

bool finish_depfile(Run* run, std::string* err) {
  if (!run->depfile || run->depfile->finish(err)) return true;
  *err = run->outputs.depfile_shown() + ": " + *err;
  return false;
}

std::string stale_line(const std::string& bundle, const Difference& difference,
                       const NameList& list) {
  std::string line = bundle + ": out of date";
  switch (difference.kind) {
    case Difference::Kind::kMissing:
      return line + ": " + difference.reason;
    case Difference::Kind::kSection:
      return line + " from \"" + difference.path + "\" (" + list.place(difference.line) + ")";
    case Difference::Kind::kLonger:
      return line + ": longer than a run makes it";
    case Difference::Kind::kNone:
      break;
  }
  return line;
}

// Feeds a bundle to its frame reader as it is written.
class IndexTap : public ByteTap {
 public:
  explicit IndexTap(BundleIndexer* reader) : reader_(reader) {}
  void bytes(const char* data, size_t n) override {
    std::string ignored;  // a bundle of the tool's own is always read
    reader_->feed(data, n, &ignored);
  }

 private:
  BundleIndexer* reader_;
};

// Each bundle's source map, from the bundle as --locate reads it, naming
// the scripts by their paths from the map's folder.
bool write_source_maps(Run* run, BundleIndex* indexes, BundleIndexer** readers, std::string* err) {
  std::string cwd, ignored;
  if (!run->config.fs->current_dir(&cwd, &ignored)) cwd.clear();
  auto absolute = [&cwd](const std::string& path) {
    return normalize_path(is_absolute(path) || cwd.empty() ? path : cwd + "/" + path);
  };
  for (size_t i = 0; i < kEditionCount; ++i) {
    BundleStream* map = run->outputs.map(i);
    if (map == nullptr) continue;
    if (!readers[i]->finish(err)) {
      *err = run->outputs.bundle_shown(i) + ": " + *err;
      return false;
    }
    const std::string& bundle = run->outputs.bundle_path(i);
    const size_t cut = last_separator(bundle);
    const std::string folder = absolute(cut == std::string::npos ? "." : bundle.substr(0, cut));
    auto source = [&](const std::string& script) {
      return url_path(cwd.empty() ? script : relative_path(folder, absolute(script)));
    };
    auto write = [map](std::string_view text, std::string* e) { return map->write(text, e); };
    const std::string file = bundle.substr(cut == std::string::npos ? 0 : cut + 1);
    if (!write_source_map(indexes[i], file, source, write, err)) {
      *err = run->outputs.map_shown(i) + ": " + *err;
      return false;
    }
  }
  return true;
}

// Under --strict a warning fails the run; the warnings come first, as
// always, and then this.
bool strict_failure(const Run& run, std::string* err) {
  const size_t n = run.report->warnings.size();
  if (!run.config.strict || n == 0) return false;
  *err = "--strict: " + std::to_string(n) + (n == 1 ? " warning" : " warnings") + " taken as " +
         (n == 1 ? "an error" : "errors");
  return true;
}

}  // namespace

bool run_bundle(const BundleConfig& config, RunReport* report, std::string* err) {
  FileSystem& fs = *config.fs;
  Run run{config,
          report,
          NameList(),
          OutputSet(fs, config.mode, config.output_dir, config.depfile, config.source_maps,
                    config.start_prefix),
          FileRoles(fs),
          nullptr,
          nullptr,
          false,
          {}};
  if (!load_declared(&run, err)) return false;
  if (!run.list.load(fs, config.start_prefix, run.shown(std::string(kListPath)), err)) return false;
  for (std::string& warning : run.list.lint()) report->warnings.push_back(std::move(warning));
  if (strict_failure(run, err)) return false;
  if (!check_outputs(&run, err) || !refuse_depfile_list(run, err) || !run.outputs.open(err) ||
      !start_depfile(&run, err))
    return false;
  run.reader = std::make_unique<ScriptReader>(fs, config.read_ahead);
  BundleIndex indexes[kEditionCount];
  std::unique_ptr<BundleIndexer> owned[kEditionCount];
  BundleIndexer* readers[kEditionCount] = {};
  std::unique_ptr<IndexTap> taps[kEditionCount];
  for (size_t i = 0; i < kEditionCount && config.source_maps; ++i) {
    owned[i] = std::make_unique<BundleIndexer>(&indexes[i]);
    readers[i] = owned[i].get();
    taps[i] = std::make_unique<IndexTap>(readers[i]);
    run.outputs.bundle(i).set_tap(taps[i].get());
  }
  if (!bundle_names(&run, err)) return false;
  if (config.source_maps && !write_source_maps(&run, indexes, readers, err)) return false;
  if (run.list.names() == 0) report->warnings.push_back(run.list.no_names_warning());
  if (strict_failure(run, err)) return false;
  if (!finish_depfile(&run, err)) return false;
  if (config.echo != nullptr && !config.echo->flush(err)) {
    *err = "standard output: " + *err;
    return false;
  }
  if (!run.outputs.commit(err, &report->warnings)) return false;
  if (config.mode != Mode::kCheck) return true;
  for (size_t i = 0; i < kEditionCount; ++i) {
    const Difference& difference = run.outputs.difference(i);
    if (difference.kind != Difference::Kind::kNone)
      report->stale.push_back(stale_line(run.outputs.bundle_shown(i), difference, run.list));
  }
  // Maps and the depfile have no sections to name: that one differs is
  // what there is.
  auto report_plain = [report](BundleStream* stream, const std::string& shown) {
    if (stream == nullptr || stream->difference().kind == Difference::Kind::kNone) return;
    std::string line = shown + ": out of date";
    if (stream->difference().kind == Difference::Kind::kMissing)
      line.append(": ").append(stream->difference().reason);
    report->stale.push_back(line);
  };
  for (size_t i = 0; i < kEditionCount; ++i)
    report_plain(run.outputs.map(i), run.outputs.map_shown(i));
  report_plain(run.outputs.depfile(), run.outputs.depfile_shown());
  return true;
}
