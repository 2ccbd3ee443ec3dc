// Maps the lines of a bundle back to the scripts they came from, from the
// bundle alone. Sections are read by their frame: a start line
// "-- Start <path>" and a blank line, then the script, whose end is the first
// "\n\n-- End\n\n" that is followed by the next start line (and its blank
// line) or by the end of the file, so a script that holds frame-like lines of
// its own does not confuse the map. Lines are counted at line feeds, as Lua
// counts them.
#ifndef LUA_BUNDLE_LOCATE_H_
#define LUA_BUNDLE_LOCATE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

struct BundleSection {
  std::string path;       // as its start line names it
  uint64_t start_line;    // the "-- Start" line; the script begins two lines on
  uint64_t script_lines;  // lines of the script itself
  uint64_t end_line;      // the "-- End" line; one blank line follows it
};

struct BundleIndex {
  std::vector<BundleSection> sections;
  uint64_t lines = 0;  // in the whole bundle
};

// Reads the bundle once, block by block. On failure *err is the reason: the
// system's, or "not a bundle (...)".
bool index_bundle(const std::string& path, BundleIndex* index, std::string* err);

struct LinePlace {
  enum class Kind { kScript, kStartLine, kBlankLine, kEndLine, kPastTheEnd } kind;
  const BundleSection* section = nullptr;  // but for kPastTheEnd
  uint64_t line = 0;                       // within the script, from 1
};

LinePlace locate_line(const BundleIndex& index, uint64_t line);

// A line number as a place writes it: at most this many digits.
inline constexpr size_t kMaxLineDigits = 19;

// "BUNDLE:LINE" taken apart; false when it is not of that form.
bool parse_place(const std::string& place, std::string* bundle, uint64_t* line);

// --locate BUNDLE:LINE: prints the script's place, or says what the line
// is. Paths are printed as the folder the tool was started in spells them,
// which spells the working folder `prefix`.
Outcome locate_command(const std::string& place, const std::string& prefix);

#endif  // LUA_BUNDLE_LOCATE_H_
