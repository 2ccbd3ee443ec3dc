/*
 * Answers one BUNDLE:LINE query: the place is split, the bundle indexed, and the line looked up in
 * that index. Only a script line is answered on standard output, with kDone; the other kinds of
 * line are described in a message and end in kFailed. A malformed place, a bundle that cannot be
 * indexed or a failed write ends in kTrouble.
 */
#include "locate.h"

#include "messages.h"
#include "output.h"
#include "paths.h"
#include "script_names.h"

bool parse_place(const std::string& place, std::string* bundle, uint64_t* line) {
  // The last colon splits, so the path may hold colons itself: "C:/b.lua:12" gives "C:/b.lua" and
  // 12.
  const size_t colon = place.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string digits = place.substr(colon + 1);
  // Checked before std::stoull, which throws on a number too large for its type and would accept a
  // sign or leading blanks.
  if (digits.empty() || digits.size() > kMaxLineDigits ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *bundle = place.substr(0, colon);
  *line = std::stoull(digits);
  return true;
}

Outcome locate_command(FileSystem& fs, const std::string& place, const std::string& prefix) {
  std::string bundle;
  uint64_t line = 0;
  if (!parse_place(place, &bundle, &line)) {
    print_message("--locate: '" + place + "' is not BUNDLE:LINE",
                  "Try 'lua_bundle --help' for more information.\n");
    return Outcome::kTrouble;
  }
  BundleIndex index;
  std::string err;
  const std::string shown = shown_path(prefix, bundle);
  if (!index_bundle(fs, shown, &index, &err)) {
    print_message(shown + ": " + err);
    return Outcome::kTrouble;
  }
  const LinePlace found = locate_line(index, line);
  // The tail of `place` is the colon and the digits as typed, so "b.lua:007" keeps its zeros in
  // the message.
  const std::string where = shown + place.substr(bundle.size()) + ": ";
  switch (found.kind) {
    case LinePlace::Kind::kScript: {
      StreamOutput& out = standard_output();
      const std::string script = ScriptNames(fs, shown, index, prefix).of(found.section->path);
      if (out.write(script + ":" + std::to_string(found.line) + "\n", &err) && out.flush(&err))
        return Outcome::kDone;
      // The answer was found and could not be given: trouble, as for the
      // filter, not a line without a script.
      print_message("standard output: " + err);
      return Outcome::kTrouble;
    }
    case LinePlace::Kind::kStart:
      print_message(where + "the start line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kBlank:
      print_message(where + "a blank frame line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kWrap:
      print_message(where + "a wrap line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kEnd:
      print_message(where + "the end line of \"" + found.section->path + "\"");
      break;
    case LinePlace::Kind::kPastTheEnd:
      print_message(where + "no such line (the bundle has " + std::to_string(index.lines) +
                    " lines)");
      break;
  }
  return Outcome::kFailed;
}
