// A whole depfile at once, as the tool's DepfileWriter writes it, for the
// tests and for the writer that depfile_readback.sh drives.
#ifndef LUA_BUNDLE_TESTS_DEPFILE_TEXT_H_
#define LUA_BUNDLE_TESTS_DEPFILE_TEXT_H_

#include <string>
#include <vector>

// The depfile of these targets and prerequisites, each prerequisite once,
// in order.
std::string depfile_text(const std::vector<std::string>& targets,
                         const std::vector<std::string>& prerequisites);

#endif  // LUA_BUNDLE_TESTS_DEPFILE_TEXT_H_
