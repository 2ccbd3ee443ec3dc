// A bundle's lines counted as its sections are written, from what the
// writer knows: each section's frame, and its script's bytes. It gives the
// same sections, with the same lines, as the frame reader (frame_reader.h)
// gives reading the bundle back, as long as no script holds a "-- End"
// line of its own, which the reader could take for a frame; it says when
// one does.
#ifndef LUA_BUNDLE_SECTION_LINES_H_
#define LUA_BUNDLE_SECTION_LINES_H_

#include <cstddef>
#include <cstdint>

#include "frame_reader.h"
#include "lua_lines.h"

class SectionLines {
 public:
  // A section starts; `wrapped` when lines wrap its script (--wrap).
  void section(bool wrapped);
  // Bytes of its script, in pieces of any size.
  void script(const char* data, size_t n);
  // Its script is done: section() holds it, the path left out.
  void script_ended();

  const BundleSection& section() const { return current_; }
  // A script held a line "-- End": the reader may frame the bundle
  // otherwise, and only it can say how.
  bool ambiguous() const { return ambiguous_; }

 private:
  // Frame bytes as the counts see them: a line's bytes other than its
  // line breaks count as one.
  void frame_line(bool blank);

  LuaLines bundle_;  // through the whole bundle
  LuaLines own_;     // through the current script alone
  BundleSection current_{};
  bool seen_content_ = false;
  // `inside`: a line within the piece may read "-- End"; without it only
  // its first and last lines are looked at.
  void find_end_lines(const char* data, size_t n, bool inside);

  // How far the script's current line has matched "-- End", from its start;
  // kNone once it cannot.
  static constexpr size_t kNone = SIZE_MAX;
  size_t matched_ = 0;
  bool ambiguous_ = false;
};

#endif  // LUA_BUNDLE_SECTION_LINES_H_
