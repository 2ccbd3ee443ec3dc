// A bundling run inside the test process, in a folder of the test's, with
// the echo kept in memory; the file system can be one of the test's.
#ifndef LUA_BUNDLE_TESTS_IN_PROCESS_RUN_H_
#define LUA_BUNDLE_TESTS_IN_PROCESS_RUN_H_

#include <string>

#include "bundle_run.h"
#include "test_util.h"

struct InProcessRun {
  bool ok = false;
  std::string err;   // the message, when the run failed
  std::string echo;  // what it echoed
  RunReport report;
};

inline InProcessRun run_in(const std::string& dir, BundleConfig config = {}) {
  CurrentDir here(dir);
  StringOutput echo;
  if (config.echo == nullptr) config.echo = &echo;
  InProcessRun run;
  run.ok = run_bundle(config, &run.report, &run.err);
  run.echo = echo.text;
  return run;
}

#endif  // LUA_BUNDLE_TESTS_IN_PROCESS_RUN_H_
