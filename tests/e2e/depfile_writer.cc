// The tool's own depfile spelling behind depfile_readback.sh's writer
// interface, so that the harness checks what the tool really writes:
//
//   depfile_writer DEPFILE NTARGETS TARGET... PREREQUISITE...
//   depfile_writer --batch LIST
//
// Exits 3 when the tool refuses one of the paths. With --batch, LIST holds
// many such calls, each as its number of arguments and then the arguments,
// every one of them ended by a NUL; the status each call would have exited
// with is printed, one a line, so that a harness need not start the writer
// once per depfile.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "depfile.h"
#include "depfile_text.h"

namespace {

// One call: args are DEPFILE NTARGETS TARGET... PREREQUISITE...
int write_one(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  const auto ntargets = static_cast<std::size_t>(std::strtoul(args[1].c_str(), nullptr, 10));
  if (ntargets > args.size() - 2) return 2;
  const auto first = args.begin() + 2;
  for (auto it = first; it != args.end(); ++it) {
    const std::string why = depfile_refusal(*it);
    if (!why.empty()) {
      std::cerr << "refused: " << why << "\n";
      return 3;
    }
  }
  const std::vector<std::string> targets(first, first + static_cast<long>(ntargets));
  const std::vector<std::string> prerequisites(first + static_cast<long>(ntargets), args.end());
  std::ofstream out(args[0], std::ios::binary);
  out << depfile_text(targets, prerequisites);
  return out ? 0 : 1;
}

int write_batch(const char* list_path) {
  std::ifstream in(list_path, std::ios::binary);
  if (!in.is_open()) return 2;
  const std::string list{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    if (end == std::string::npos) return 2;  // the last field is not ended
    fields.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i < fields.size();) {
    char* end = nullptr;
    const unsigned long count = std::strtoul(fields[i].c_str(), &end, 10);
    if (fields[i].empty() || *end != '\0' || count > fields.size() - i - 1) return 2;
    const auto call = fields.begin() + static_cast<long>(i) + 1;
    std::cout << write_one(std::vector<std::string>(call, call + static_cast<long>(count))) << "\n";
    i += 1 + count;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--batch") return write_batch(argv[2]);
  if (argc < 3) {
    std::cerr << "usage: depfile_writer DEPFILE NTARGETS TARGET... PREREQUISITE...\n"
                 "       depfile_writer --batch LIST\n";
    return 2;
  }
  return write_one(std::vector<std::string>(argv + 1, argv + argc));
}
