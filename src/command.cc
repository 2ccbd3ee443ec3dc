#include "command.h"

#include <utility>

#include "bundle_run.h"
#include "depfile.h"
#include "locate.h"
#include "locate_filter.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "paths.h"

namespace {

Outcome print_text(const std::string& text) {
  StreamOutput& out = standard_output();
  std::string err;
  if (out.write(text, &err) && out.flush(&err)) return Outcome::kDone;
  print_message("standard output: " + err);
  return Outcome::kFailed;
}

Outcome bundle(const Options& options) {
  const Outcome failed = options.mode == Mode::kCheck ? Outcome::kTrouble : Outcome::kFailed;
  BundleConfig config;
  for (const std::string& dir : options.directories) {
    std::string err;
    if (!os_change_dir(dir, &err)) {
      print_message(dir + ": " + std::move(err));
      return failed;
    }
    config.start_prefix = spelled_from(config.start_prefix, dir);
  }
  config.mode = options.mode;
  config.output_dir = options.output_dir;
  config.depfile = options.depfile;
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

Outcome run_command(const std::vector<std::string>& args) {
  Options options;
  std::string err;
  if (!parse_options(args, &options, &err)) {
    print_message(err, "Try 'lua_bundle --help' for more information.\n");
    return Outcome::kTrouble;
  }
  switch (options.action) {
    case Options::Action::kHelp:
      return print_text(usage_text());
    case Options::Action::kVersion:
      return print_text(version_text());
    case Options::Action::kLocate:
      if (options.locate == "-") return locate_filter_command();
      return locate_command(options.locate);
    case Options::Action::kRun:
      break;
  }
  return bundle(options);
}
