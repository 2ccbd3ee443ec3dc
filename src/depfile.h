// A Makefile-syntax dependency file in the form `gcc -MD -MP` writes, which
// make and ninja both read: the outputs as targets, every file read as a
// prerequisite, and an empty rule for each file but the first, so that a
// deleted file does not break the next build.
//
// Paths are spelt so that ninja (1.11 and later) and GNU make read back
// exactly the same path; a path that some client cannot read back is
// refused rather than written (depfile_refusal), since a wrong path there
// leaves a build stale while it reports success.
#ifndef LUA_BUNDLE_DEPFILE_H_
#define LUA_BUNDLE_DEPFILE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "path_set.h"
#include "streams.h"

// Why `path` cannot be written so that both clients read it back, naming
// the byte and the client ("a ' cannot be written in a depfile that ninja
// reads"); empty when it can.
std::string depfile_refusal(const std::string& path_as_given);

// `path` as the depfile spells it: as a target (the rule's targets and the
// empty rules) or as a prerequisite. `$` is doubled; a space, `#` and `:`
// stand behind a backslash, with the backslashes before a space doubled; a
// `%` in a target stands behind a backslash the same way. For paths that
// depfile_refusal accepts.
std::string depfile_escape(const std::string& path_as_given, bool target);
void append_depfile_escaped(const std::string& path_as_given, bool target, std::string* out);

// Writes the depfile through `write` as the run reads files: the targets
// first, each prerequisite as it comes (once), the empty rules at the end.
class DepfileWriter {
 public:
  explicit DepfileWriter(WriteText write) : write_(std::move(write)) {}
  bool start(const std::vector<std::string>& targets, std::string* err);
  bool add(const std::string& prerequisite, std::string* err);
  // The editions of one name, in edition order (editions.h): looked up
  // once, by the first, as the rest are the first with their suffixes.
  bool add_editions(const std::string* paths, std::string* err);
  bool finish(std::string* err);

 private:
  void write_prerequisite(const std::string& path, std::string* text);

  WriteText write_;
  // In first-seen order: a prerequisite, or "\0" and the first path of a
  // name's editions (no path holds a zero byte).
  PathSet seen_;
};

#endif  // LUA_BUNDLE_DEPFILE_H_
