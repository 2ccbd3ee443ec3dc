// What one invocation does with its command line.
#ifndef LUA_BUNDLE_COMMAND_H_
#define LUA_BUNDLE_COMMAND_H_

#include <string>
#include <vector>

#include "outcome.h"

Outcome run_command(const std::vector<std::string>& args);

#endif  // LUA_BUNDLE_COMMAND_H_
