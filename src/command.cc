#include "command.h"

#include <new>

#include "bundle_run.h"
#include "file_system.h"
#include "locate.h"
#include "locate_filter.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "paths.h"
#include "process.h"

namespace {

Outcome print_text(const std::string& text) {
  StreamOutput& out = standard_output();
  std::string err;
  if (out.write(text, &err) && out.flush(&err)) return Outcome::kDone;
  print_message("standard output: " + err);
  return Outcome::kFailed;
}

// The -C folders in turn, each spelt from the one before; *prefix is then
// how the folder the tool was started in spells the working folder. The
// tool never changes folder: it opens every file from the one it was
// started in, so that a ".." after a linked folder climbs where its
// spelling says, as a shell's cd would, not where the link leads.
bool enter_dirs(const Options& options, std::string* prefix) {
  for (const std::string& dir : options.directories) {
    *prefix = shown_path(*prefix, dir);
    if (*prefix == ".") prefix->clear();
    FileInfo info;
    std::string err;
    if (!real_file_system().stat(prefix->empty() ? "." : *prefix, true, &info, &err)) {
      print_message(*prefix + ": " + err);
      return false;
    }
    if (info.kind != FileInfo::Kind::kDirectory) {
      print_message(*prefix + ": Not a directory");
      return false;
    }
  }
  return true;
}

// A run that fails is `failed`: under --check, trouble.
Outcome bundle(const Options& options, const std::string& prefix, Outcome failed) {
  BundleConfig config;
  config.start_prefix = prefix;
  config.mode = options.mode;
  config.strict = options.strict;
  config.source_maps = options.source_map;
  config.output_dir = options.output_dir;
  config.depfile = options.depfile;
  config.inputs = options.inputs;
  config.wrap = options.wrap;
  config.chunk_checks = options.wrap_given;
  config.module_root = options.module_root;
  if (!options.quiet && options.mode != Mode::kCheck) config.echo = &standard_output();

  RunReport report;
  std::string err;
  const bool ok = run_bundle(config, &report, &err);
  for (const std::string& warning : report.warnings) print_message(warning);
  for (const std::string& stale : report.stale) print_message(stale);
  if (!ok) {
    print_message(err);
    return failed;
  }
  return report.stale.empty() ? Outcome::kDone : Outcome::kFailed;
}

}  // namespace

namespace {

// *trouble is set to what a failure that is no one's fault (running out of
// memory) means for what the options ask.
Outcome dispatch(const std::vector<std::string>& args, Outcome* trouble) {
  Options options;
  std::string err;
  if (!parse_options(args, &options, &err)) {
    print_message(err, "Try 'lua_bundle --help' for more information.\n");
    return Outcome::kTrouble;
  }
  const bool checking = options.action == Options::Action::kLocate || options.mode == Mode::kCheck;
  *trouble = checking ? Outcome::kTrouble : Outcome::kFailed;
  out_of_memory_outcome(*trouble);
  switch (options.action) {
    case Options::Action::kHelp:
      return print_text(usage_text());
    case Options::Action::kVersion:
      return print_text(version_text());
    case Options::Action::kLocate:
    case Options::Action::kRun:
      break;
  }
  std::string prefix;
  if (!enter_dirs(options, &prefix)) return *trouble;
  if (options.action != Options::Action::kLocate) return bundle(options, prefix, *trouble);
  if (options.locate == "-") return locate_filter_command(real_file_system(), prefix);
  return locate_command(real_file_system(), options.locate, prefix);
}

}  // namespace

Outcome run_command(const std::vector<std::string>& args) {
  // Everything a run made is gone by the time the exception gets here: the
  // files it holds are removed as the stack unwinds. Under --check and
  // --locate it is trouble, as an unreadable file is.
  Outcome trouble = Outcome::kFailed;
  try {
    OutOfMemoryCaught caught;
    return dispatch(args, &trouble);
  } catch (const std::bad_alloc&) {
    print_message("out of memory");
    return trouble;
  }
}
