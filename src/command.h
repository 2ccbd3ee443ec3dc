// What one invocation does with its command line, and how it ended; main
// turns that into the exit status.
#ifndef LUA_BUNDLE_COMMAND_H_
#define LUA_BUNDLE_COMMAND_H_

#include <string>
#include <vector>

enum class Outcome {
  kDone,     // status 0
  kFailed,   // status 1: the run failed, a bundle is stale, a line maps to no script
  kTrouble,  // status 2: a usage error, or trouble while checking or locating
};

Outcome run_command(const std::vector<std::string>& args);

#endif  // LUA_BUNDLE_COMMAND_H_
