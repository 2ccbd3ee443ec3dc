#include <cstdio>
#include <string>

#include "bundle_run.h"

// Arguments are ignored: the tool has no options.
int main() {
  std::string err;
  if (!run_bundle(&err)) {
    std::fprintf(stderr, "lua_bundle: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
