#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bundle_run.h"
#include "depfile.h"
#include "messages.h"
#include "options.h"
#include "os.h"

namespace {

// Names are echoed in large blocks: one write per name costs a system call
// each when standard output is a terminal or a pipe.
constexpr size_t kEchoBuffer = size_t{64} * 1024;

Outcome print_text(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return Outcome::kDone;
  print_message(std::string("standard output: ") + std::strerror(errno));
  return Outcome::kFailed;
}

Outcome bundle(const Options& options) {
  const Outcome failed = options.check ? Outcome::kTrouble : Outcome::kFailed;
  BundleConfig config;
  for (const std::string& dir : options.directories) {
    std::string err;
    if (!os_change_dir(dir, &err)) {
      print_message(dir + ": " + err);
      return failed;
    }
    config.start_prefix = spelled_from(config.start_prefix, dir);
  }
  config.output_dir = options.output_dir;
  config.depfile = options.depfile;
  config.echo = !options.quiet && !options.check;
  config.keep_unchanged = options.keep_unchanged;
  config.check = options.check;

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
  std::setvbuf(stdout, nullptr, _IOFBF, kEchoBuffer);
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
      print_message("--locate is not built yet");
      return Outcome::kTrouble;
    case Options::Action::kRun:
      break;
  }
  return bundle(options);
}
