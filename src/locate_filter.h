// Rewrites the places that Lua's messages and tracebacks give in a bundle,
// "all_test.lua.eng:1893:" or "<all_test.lua.eng:1893>", to the script's
// own, "scripts/pl/Map.lua.eng:59:". Linear in its input and small in
// memory whatever the input: a long line is passed on in pieces, and
// nothing is remembered of a path that is not a bundle.
#ifndef LUA_BUNDLE_LOCATE_FILTER_H_
#define LUA_BUNDLE_LOCATE_FILTER_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "frame_reader.h"
#include "outcome.h"
#include "script_names.h"

// The bundles read so far, each indexed once per file (device and inode),
// and again when it has changed since (size, time, identity): a live filter
// follows a rebuilt bundle. A few are kept, the ones used last.
class BundleIndexes {
 public:
  // Bundles are named from the working folder, which the starting folder
  // spells `prefix`, or absolutely.
  BundleIndexes(FileSystem& fs, std::string prefix) : fs_(fs), prefix_(std::move(prefix)) {}

  struct Bundle {
    const BundleIndex* index = nullptr;  // null: no such file, or not a bundle
    ScriptNames* names = nullptr;        // how its scripts are named to the user
  };
  Bundle get(const std::string& written);

  // The bundle Lua's "...tail" names: the one file below the working
  // folder whose path ends in `tail`; empty when none or several do. The
  // folder is walked once, within bounds, the first time a tail is asked.
  std::string resolve_tail(const std::string& tail);

 private:
  struct Entry {
    FileInfo info;
    bool is_bundle = false;  // a file that is not is remembered too, and not read again
    BundleIndex index;
    std::unique_ptr<ScriptNames> names;
  };
  FileSystem& fs_;
  std::string prefix_;
  std::list<Entry> entries_;  // the one used last first
  bool walked_ = false;
  std::vector<std::string> found_;  // bundles below the working folder, absolute
};

// A place rewritten: in[start, end) became `text`.
struct Rewrite {
  size_t start, end;
  std::string text;
  bool at_line = false;  // the N of Lua's "at line N" after a place, not a place
};

// Writes the text of `in`, with every place that maps to a script line
// rewritten, onto *out, up to where a place could still run on past the
// end of `in`: all of it when `whole` (a whole line, or the end of the
// input). Returns how many bytes of `in` it took. Scripts are named as
// script_names.h says. After a place, Lua's "at line N" in the same line
// (where a syntax error names the line a bracket or a block opened on) is
// a bundle line too, and is rewritten as well. Each rewrite is also told to
// *rewrites, when given.
size_t rewrite_places(std::string_view in, bool whole, BundleIndexes* indexes, std::string* out,
                      std::vector<Rewrite>* rewrites = nullptr);

// The filter's loop: reads by `read` until it gives nothing, and passes on
// every line, rewritten, by `write` as soon as it is whole, so that it can
// sit in a live pipe. False when a call fails, with *err from that call and
// *reading telling which.
bool filter_places(const ReadBytes& read, const WriteText& write, BundleIndexes* indexes,
                   bool* reading, std::string* err);

// --locate -: standard input to standard output.
Outcome locate_filter_command(FileSystem& fs, const std::string& prefix);

#endif  // LUA_BUNDLE_LOCATE_FILTER_H_
