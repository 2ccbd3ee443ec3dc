#include "bundle_run.h"

#include <algorithm>
#include <memory>

#include "chunk_lint.h"
#include "declared_inputs.h"
#include "editions.h"
#include "list_lint.h"
#include "module_names.h"
#include "name_list.h"
#include "output_set.h"
#include "paths.h"
#include "script_reader.h"
#include "section_writer.h"

namespace {

// Reads each script of a bundle as Lua will read the bundle, for what
// keeps it from loading as one chunk.
class ChunkTap : public SectionTap {
 public:
  explicit ChunkTap(Wrap wrap)
      : lint_(wrap == Wrap::kDo ? ChunkLint::Mode::kDo : ChunkLint::Mode::kNone) {}
  void section(const std::string& path, const SectionFrame&) override { lint_.start(path); }
  void script(const char* data, size_t n) override { lint_.feed(data, n); }
  void script_ended() override { lint_.end(); }
  ChunkLint& lint() { return lint_; }

 private:
  ChunkLint lint_;
};

// Two taps, each shown the sections.
class BothTaps : public SectionTap {
 public:
  BothTaps(SectionTap* a, SectionTap* b) : a_(a), b_(b) {}
  void section(const std::string& path, const SectionFrame& frame) override {
    a_->section(path, frame);
    b_->section(path, frame);
  }
  void script(const char* data, size_t n) override {
    a_->script(data, n);
    b_->script(data, n);
  }
  void script_ended() override {
    a_->script_ended();
    b_->script_ended();
  }

 private:
  SectionTap* a_;
  SectionTap* b_;
};

OutputPlan plan_of(const BundleConfig& config) {
  OutputPlan plan;
  plan.mode = config.mode;
  plan.output_dir = config.output_dir;
  plan.depfile = config.depfile;
  plan.source_maps = config.source_maps;
  plan.prefix = config.start_prefix;
  return plan;
}

// Everything a run holds while it walks the list, and its steps: load,
// open, walk, finish, commit.
class Run {
 public:
  Run(const BundleConfig& config, RunReport* report)
      : config_(config),
        report_(report),
        fs_(*config.fs),
        outputs_(fs_, plan_of(config)),
        reader_(fs_, config.read_ahead),
        modules_(config.module_root) {
    // The checks of one chunk read every byte of every script: only asked
    // for by --wrap, and of no use to modules, each a function of its own.
    if (!config.chunk_checks || config.wrap == Wrap::kPreload) return;
    for (size_t i = 0; i < kEditionCount; ++i) {
      chunks_[i] = std::make_unique<ChunkTap>(config.wrap);
      if (SectionTap* map = outputs_.tap(i))
        both_[i] = std::make_unique<BothTaps>(chunks_[i].get(), map);
    }
  }

  bool go(std::string* err) {
    return load(err) && outputs_.open(list_shown(), list_.text().info, &report_->warnings, err) &&
           walk(err) && finish(err) && outputs_.commit(&report_->warnings, err);
  }

  // A failed run leaves nothing of its own behind, or names what it could
  // not remove.
  void abandon() { outputs_.abandon(&report_->warnings); }

  void report_stale() {
    if (config_.mode != Mode::kCheck) return;
    report_->stale = outputs_.stale([this](size_t line) { return list_.place(line); });
  }

 private:
  // Every file is opened as the folder the tool was started in spells it.
  std::string shown(const std::string& path) const {
    return shown_path(config_.start_prefix, path);
  }
  std::string list_shown() const { return shown(std::string(kListPath)); }

  // The declared inputs first, then the list, which must be among them,
  // and its warnings.
  bool load(std::string* err) {
    if (!config_.inputs.empty()) {
      if (!declared_.load(fs_, shown(config_.inputs), err)) return false;
      if (!declared_.allows(list_shown())) {
        *err = list_shown() + ": " + DeclaredInputs::kUndeclared;
        return false;
      }
    }
    if (!list_.load(fs_, config_.start_prefix, err)) return false;
    for (std::string& warning : list_.lint()) report_->warnings.push_back(std::move(warning));
    return !strict_failure(err);
  }

  bool echo(const std::string& name, std::string* err) {
    Output* out = config_.echo;
    if (out == nullptr || (out->write(name, err) && out->write(" \n", err))) return true;
    *err = "standard output: " + *err;
    return false;
  }

  // Opens the next script, unless it is refused: a path the build did not
  // declare, a path the depfile cannot carry, or one that is the list, an
  // output or the depfile, which would be read while it is written. Such a
  // script is refused by its name before a byte of it is read (a long
  // list's reader may have opened it ahead), and as a file once it is open.
  bool open_script(const std::string& path, const std::string& written, std::string* err) {
    *err = declared_.allows(path) ? outputs_.refusal(path, written) : DeclaredInputs::kUndeclared;
    if (!err->empty()) {
      reader_.skip();
      return false;
    }
    FileInfo info;
    if (!reader_.open(&info, err)) return false;
    *err = outputs_.refusal(info, written);
    if (err->empty()) return true;
    std::string ignored;
    reader_.close(&ignored);
    return false;
  }

  // The three editions of one name, each to its bundle: `written` as the
  // list names them, `opened` as the starting folder spells them.
  bool bundle_name(const ListedName& listed, const std::string* written, const std::string* opened,
                   std::string* err) {
    if (!echo(listed.name, err)) return false;
    SectionFrame frame;
    if (!frame_for(listed, &frame, err)) return false;
    outputs_.name(listed.in_list);
    for (size_t i = 0; i < kEditionCount; ++i) {
      const std::string& path = written[i];
      outputs_.section(i, path, listed.line);
      std::string first_bytes;
      const SectionResult result = open_script(opened[i], path, err)
                                       ? append_section(&outputs_.bundle(i), path, frame, &reader_,
                                                        err, &first_bytes, tap(i))
                                       : SectionResult::kScriptFailed;
      switch (result) {
        case SectionResult::kOk:
          if (const std::string why = script_start_warning(first_bytes); !why.empty())
            report_->warnings.push_back(
                std::string("warning: \"").append(path).append("\": ").append(why));
          break;
        case SectionResult::kScriptFailed:
          *err = list_.place(listed.line) + ": \"" + path + "\": " + *err;
          return false;
        case SectionResult::kBundleFailed:
          *err = outputs_.bundle_path(i) + ": " + *err;
          return false;
      }
    }
    return outputs_.name_read(opened, err);
  }

  // The lines a name's scripts stand between: under --wrap=preload the
  // name must give a module that no other listed script gives.
  bool frame_for(const ListedName& listed, SectionFrame* frame, std::string* err) {
    std::string module;
    if (config_.wrap == Wrap::kPreload) {
      std::string why;
      size_t other = 0;
      if (!modules_.name(listed.name, listed.line, &module, &why, &other)) {
        *err = list_.place(listed.line) + ": \"" + listed.name + "\": " + why;
        if (other != 0) *err += " (" + list_.place(other) + ")";
        return false;
      }
    }
    *frame = frame_of(config_.wrap, module);
    return true;
  }

  // Names are taken from the list a plan at a time, and no name after one
  // that is refused is ever opened.
  bool walk(std::string* err) {
    std::vector<ListedName> batch;
    std::vector<std::string> written, opened;
    std::string list_err;  // why the list stopped early, if it did
    bool list_ended = false;
    while (!list_ended) {
      // The reader may change its mind on the size of a plan as the list goes.
      const size_t per_plan = std::max<size_t>(1, reader_.batch_size() / kEditionCount);
      if (batch.size() < per_plan) batch.resize(per_plan);
      size_t count = 0;
      while (count < per_plan && !list_ended) {
        if (list_.next(&batch[count], &list_err))
          ++count;
        else
          list_ended = true;
      }
      // Assigned in place, so that the strings keep their room from plan to
      // plan.
      written.resize(count * kEditionCount);
      opened.resize(count * kEditionCount);
      for (size_t n = 0; n < count; ++n) {
        for (size_t i = 0; i < kEditionCount; ++i) {
          std::string& path = written[n * kEditionCount + i];
          path.assign(batch[n].name).append(kEditions[i].suffix);
          opened[n * kEditionCount + i] = shown(path);
        }
      }
      if (count > 0) reader_.plan(opened);
      for (size_t n = 0; n < count; ++n)
        if (!bundle_name(batch[n], &written[n * kEditionCount], &opened[n * kEditionCount], err))
          return false;
    }
    if (list_err.empty()) return true;
    *err = list_err;
    return false;
  }

  SectionTap* tap(size_t edition) {
    if (both_[edition] != nullptr) return both_[edition].get();
    if (chunks_[edition] != nullptr) return chunks_[edition].get();
    return outputs_.tap(edition);
  }

  // What keeps each bundle from loading, named by script and line.
  void chunk_warnings() {
    for (const auto& chunk : chunks_) {
      if (chunk == nullptr) continue;
      for (const ChunkWarning& w : chunk->lint().finish())
        report_->warnings.push_back(
            "warning: " +
            chunk_warning_text(w, [this](const std::string& path) { return shown(path); }));
      if (const size_t more = chunk->lint().left_off(); more > 0)
        report_->warnings.push_back("warning: and " + std::to_string(more) +
                                    " more of what keeps a bundle from loading");
    }
  }

  bool finish(std::string* err) {
    chunk_warnings();
    if (list_.names() == 0) report_->warnings.push_back(list_.no_names_warning());
    if (strict_failure(err) || !outputs_.finish(err)) return false;
    if (config_.echo == nullptr || config_.echo->flush(err)) return true;
    *err = "standard output: " + *err;
    return false;
  }

  // Under --strict a warning fails the run; the warnings come first, as
  // always, and then this.
  bool strict_failure(std::string* err) const {
    const size_t n = report_->warnings.size();
    if (!config_.strict || n == 0) return false;
    *err = "--strict: " + std::to_string(n) + (n == 1 ? " warning" : " warnings") + " taken as " +
           (n == 1 ? "an error" : "errors");
    return true;
  }

  const BundleConfig& config_;
  RunReport* report_;
  FileSystem& fs_;
  DeclaredInputs declared_;
  NameList list_;
  OutputSet outputs_;
  ScriptReader reader_;
  ModuleNames modules_;
  std::unique_ptr<ChunkTap> chunks_[kEditionCount];
  std::unique_ptr<BothTaps> both_[kEditionCount];
};

}  // namespace

bool run_bundle(const BundleConfig& config, RunReport* report, std::string* err) {
  Run run(config, report);
  if (!run.go(err)) {
    run.abandon();
    return false;
  }
  run.report_stale();
  return true;
}
