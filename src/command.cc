#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bundle_run.h"
#include "depfile.h"
#include "file_io.h"
#include "line_locate.h"
#include "locate_filter.h"
#include "messages.h"
#include "options.h"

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
      print_message(dir + ": " + std::move(err));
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

// --locate BUNDLE:LINE
Outcome locate_one(const std::string& place) {
  const size_t colon = place.rfind(':');
  const std::string digits = colon == std::string::npos ? "" : place.substr(colon + 1);
  if (colon == 0 || digits.empty() || digits.size() > 19 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    print_message("--locate: '" + place + "' is not BUNDLE:LINE",
                  "Try 'lua_bundle --help' for more information.\n");
    return Outcome::kTrouble;
  }
  const std::string bundle = place.substr(0, colon);
  const uint64_t line = std::stoull(digits);
  BundleIndex index;
  std::string err;
  if (!index_bundle(bundle, &index, &err)) {
    print_message(bundle + ": " + err);
    return Outcome::kTrouble;
  }
  const LinePlace found = locate_line(index, line);
  const std::string where = bundle + ":" + digits + ": ";
  switch (found.kind) {
    case LinePlace::Kind::kScript:
      return print_text(found.section->path + ":" + std::to_string(found.line) + "\n");
    case LinePlace::Kind::kStartLine:
      print_message(where + "the start line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kBlankLine:
      print_message(where + "a blank frame line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kEndLine:
      print_message(where + "the end line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kPastTheEnd:
      print_message(where + "no such line (the bundle has " + std::to_string(index.lines) +
                    " lines)");
      break;
  }
  return Outcome::kFailed;
}

// --locate -: a filter, line by line, so that it can sit in a live pipe.
Outcome locate_filter() {
  BundleIndexes indexes;
  std::string line;
  char chunk[64 * 1024];
  bool ok = true;
  auto emit = [&](const std::string& text) {
    ok = ok && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  };
  for (;;) {
    // Unbuffered reads, so a line is passed on as soon as it is whole.
    size_t got = 0;
    std::string err;
    if (!os_read(os_standard_input(), chunk, sizeof chunk, &got, &err)) {
      print_message("standard input: " + err);
      return Outcome::kTrouble;
    }
    if (got == 0) break;
    size_t from = 0;
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] != '\n') continue;
      line.append(chunk + from, i + 1 - from);
      emit(rewrite_places(line, &indexes));
      line.clear();
      from = i + 1;
    }
    line.append(chunk + from, got - from);
    ok = ok && std::fflush(stdout) == 0;
    if (!ok) break;
  }
  if (!line.empty()) emit(rewrite_places(line, &indexes));
  if (ok && std::fflush(stdout) == 0) return Outcome::kDone;
  print_message(std::string("standard output: ") + std::strerror(errno));
  return Outcome::kTrouble;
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
      if (options.locate == "-") return locate_filter();
      return locate_one(options.locate);
    case Options::Action::kRun:
      break;
  }
  return bundle(options);
}
