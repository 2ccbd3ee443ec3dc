// The project's own depfile writer behind depfile_readback.sh's writer
// interface, so the harness checks the escaping the tool really ships:
//
//   depfile_writer DEPFILE NTARGETS TARGET... PREREQUISITE...
//
// Build it against lua_bundle_core (it needs only src/depfile.cc).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "depfile.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: depfile_writer DEPFILE NTARGETS TARGET... PREREQUISITE...\n";
    return 2;
  }
  const std::vector<std::string> args(argv + 3, argv + argc);
  const auto ntargets = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
  if (ntargets > args.size()) return 2;
  const std::vector<std::string> targets(args.begin(), args.begin() + static_cast<long>(ntargets));
  const std::vector<std::string> prerequisites(args.begin() + static_cast<long>(ntargets),
                                               args.end());
  std::ofstream out(argv[1], std::ios::binary);
  out << depfile_text(targets, prerequisites);
  return out ? 0 : 1;
}
