// The files one run produces: the three bundles and, when asked for, their
// source maps and the depfile. Each optional output is a sink of its own,
// with its refusals and its name in messages. They are settled together
// (none may be the list or another output), opened in one mode, and put in
// place together: all of them, or, where one cannot be, none, with those
// already in place rolled back where the system kept the old ones.
#ifndef LUA_BUNDLE_OUTPUT_SET_H_
#define LUA_BUNDLE_OUTPUT_SET_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bundle_stream.h"
#include "depfile_sink.h"
#include "editions.h"
#include "file_roles.h"
#include "file_system.h"
#include "run_mode.h"
#include "source_map_sink.h"

struct OutputPlan {
  Mode mode = Mode::kWrite;
  std::string output_dir;  // where the bundles go; empty: the working folder
  std::string depfile;     // empty: none
  bool source_maps = false;
  // How the folder the tool was started in spells the working folder ("" when
  // it is the same folder).
  std::string prefix;
};

class OutputSet {
 public:
  OutputSet(FileSystem& fs, const OutputPlan& plan);

  // Settles what each output is, against the list (at `list`, described by
  // `list_info`) and against each other, and opens them all. On failure
  // *err is the message, naming the file; nothing is left made. Every path
  // here is as the folder the tool was started in spells it, the folder it
  // opens files from.
  bool open(const std::string& list, const FileInfo& list_info, std::vector<std::string>* warnings,
            std::string* err);

  // Why a script at `path`, listed as `written`, may not be read: it would
  // be read while it is written, or the depfile cannot name it. Empty when
  // it may. Asked by name before it is opened, and by what it is once it is.
  std::string refusal(const std::string& path, const std::string& written) const;
  std::string refusal(const FileInfo& opened, const std::string& written) const;

  // The listed name whose editions come next, as the list holds it: its
  // bytes must outlive the set.
  void name(std::string_view kept);
  // The section of `path`, listed on list line `line`, starts in the bundle
  // of `edition`, which then takes its bytes; tap() sees it go by.
  void section(size_t edition, const std::string& path, size_t line);
  SectionTap* tap(size_t edition) { return maps_[edition].get(); }
  BundleStream& bundle(size_t edition) { return bundles_[edition]->stream; }
  const std::string& bundle_path(size_t edition) const { return bundles_[edition]->path; }
  // The editions of a name were read, at these paths in edition order.
  bool name_read(const std::string* paths, std::string* err);

  // Finishes every output. Everything is written and closed before the
  // first one is replaced, so a late error still leaves all the old files
  // as they were.
  bool finish(std::string* err);

  // Puts in place those that are new. A file put in place whose old self
  // cannot then be removed adds a warning.
  bool commit(std::vector<std::string>* warnings, std::string* err);

  // A failed run: every temporary file removed; each one that cannot be is
  // named in a warning.
  void abandon(std::vector<std::string>* warnings);

  // After commit, under --check: one line for each output out of date, the
  // section that differs named in list terms by `place`.
  std::vector<std::string> stale(const std::function<std::string(size_t line)>& place) const;

 private:
  struct Bundle {
    std::string path;     // as the starting folder spells it
    std::string written;  // as the command line spells it, from the folder after -C
    BundleStream stream;
    Bundle(FileSystem& fs, const std::string& prefix) : stream(fs, prefix) {}
  };
  // Every output's stream and shown name, in the order of commit: the
  // bundles in edition order, their maps, then the depfile.
  struct Entry {
    BundleStream* stream;
    const std::string* shown;
    bool has_sections;
  };
  std::vector<Entry> all() const;
  bool settle_roles(const std::string& list, const FileInfo& list_info, std::string* err);

  FileSystem& fs_;
  OutputPlan plan_;
  FileRoles roles_;
  std::unique_ptr<Bundle> bundles_[kEditionCount];
  std::unique_ptr<SourceMapSink> maps_[kEditionCount];
  PathSet names_;  // the scripts the maps name, without their editions' suffixes
  std::unique_ptr<DepfileSink> depfile_;
};

#endif  // LUA_BUNDLE_OUTPUT_SET_H_
