// The tool's own depfile spelling behind depfile_readback.sh's writer
// interface, so that the harness checks what the tool really writes:
//
//   depfile_writer DEPFILE NTARGETS TARGET... PREREQUISITE...
//
// Exits 3 when the tool refuses one of the paths.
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
  for (const std::string& path : args) {
    const std::string why = depfile_refusal(path);
    if (!why.empty()) {
      std::cerr << "refused: " << why << "\n";
      return 3;
    }
  }
  const std::vector<std::string> targets(args.begin(), args.begin() + static_cast<long>(ntargets));
  const std::vector<std::string> prerequisites(args.begin() + static_cast<long>(ntargets),
                                               args.end());
  std::ofstream out(argv[1], std::ios::binary);
  out << depfile_text(targets, prerequisites);
  return out ? 0 : 1;
}
