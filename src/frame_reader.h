// Reads a bundle back by its frame (bundle_format.h), from the bundle
// alone: a start line "-- Start <path>" and a blank line (or a line that
// wraps the script), then the script, whose end is a blank line (or the
// wrap's "end"), "-- End" and a blank line that are followed by the next
// start line (and its blank or wrap line) or by the end of the file. Where a script holds that
// whole sequence itself, the first framing that reads the whole file is
// taken, so a bundle the tool wrote is always read. Lines are counted as
// Lua's lexer counts them: "\n", "\r", "\r\n" and "\n\r" each end one.
// Used by --locate, its filter, the source maps and the fuzzers.
#ifndef LUA_BUNDLE_FRAME_READER_H_
#define LUA_BUNDLE_FRAME_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"
#include "streams.h"

struct BundleSection {
  std::string path;       // as its start line names it
  uint64_t start_line;    // the "-- Start" line
  uint64_t first_line;    // the bundle line of the script's line 1
  uint64_t script_lines;  // lines of the script itself, as Lua counts them alone
  uint64_t end_line;      // the "-- End" line; one blank line follows it
  bool wrapped;           // the lines around the script wrap it (--wrap)

  // The bundle lines [script_begin, script_end) that name a line of the
  // script: its lines, but for a line 1 that is the frame's blank line.
  uint64_t script_begin() const { return std::max(first_line, start_line + 2); }
  uint64_t script_end() const { return first_line + script_lines; }
};

struct BundleIndex {
  std::vector<BundleSection> sections;
  uint64_t lines = 0;  // in the whole bundle
};

// Reads a bundle once, from `read`. On failure *err is the reason: the
// reader's, or "not a bundle (...)".
bool index_bundle(const ReadBytes& read, BundleIndex* index, std::string* err);
bool index_bundle(FileSystem& fs, const std::string& path, BundleIndex* index, std::string* err);

// A line number as a place writes it: at most this many digits.
inline constexpr size_t kMaxLineDigits = 19;

struct LinePlace {
  enum class Kind {
    kScript,
    kStart,  // the "-- Start" line
    kBlank,  // a blank line of the frame
    kWrap,   // a line that wraps the script (--wrap): "do", "package.preload[...]", "end"
    kEnd,    // the "-- End" line
    kPastTheEnd,
  } kind;
  const BundleSection* section = nullptr;  // but for kPastTheEnd
  uint64_t line = 0;                       // within the script, from 1
};

LinePlace locate_line(const BundleIndex& index, uint64_t line);

#endif  // LUA_BUNDLE_FRAME_READER_H_
