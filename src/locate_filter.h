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

// The bundles read so far, each indexed once per file (device and inode),
// and again when it has changed since (size, time, identity): a live filter
// follows a rebuilt bundle. A few are kept, the ones used last.
class BundleIndexes {
 public:
  explicit BundleIndexes(FileSystem& fs) : fs_(fs) {}

  // Null when there is no such file or it is not a bundle.
  const BundleIndex* get(const std::string& path);

  // The bundle Lua's "...tail" names: the one file below the working
  // folder whose path ends in `tail`; empty when none or several do. The
  // folder is walked once, within bounds, the first time a tail is asked.
  std::string resolve_tail(const std::string& tail);

 private:
  struct Entry {
    FileInfo info;
    bool is_bundle = false;  // a file that is not is remembered too, and not read again
    BundleIndex index;
  };
  FileSystem& fs_;
  std::list<Entry> entries_;  // the one used last first
  bool walked_ = false;
  std::vector<std::string> found_;  // bundles below the working folder, absolute
};

// A place rewritten: in[start, end) became `text`.
struct Rewrite {
  size_t start, end;
  std::string text;
};

// Writes the text of `in`, with every place that maps to a script line
// rewritten, onto *out, up to where a place could still run on past the
// end of `in`: all of it when `whole` (a whole line, or the end of the
// input). Returns how many bytes of `in` it took. Script paths are spelt
// from the folder `prefix` names ("" for the working folder). Each place
// rewritten is also told to *rewrites, when given.
size_t rewrite_places(std::string_view in, bool whole, BundleIndexes* indexes,
                      const std::string& prefix, std::string* out,
                      std::vector<Rewrite>* rewrites = nullptr);

// One whole line, rewritten.
std::string rewrite_places(const std::string& line, BundleIndexes* indexes,
                           const std::string& prefix = "");

// The filter's loop: reads by `read` until it gives nothing, and passes on
// every line, rewritten, by `write` as soon as it is whole, so that it can
// sit in a live pipe. False when a call fails, with *err from that call and
// *reading telling which.
bool filter_places(const ReadBytes& read, const WriteText& write, BundleIndexes* indexes,
                   const std::string& prefix, bool* reading, std::string* err);

// --locate -: standard input to standard output.
Outcome locate_filter_command(FileSystem& fs, const std::string& prefix);

#endif  // LUA_BUNDLE_LOCATE_FILTER_H_
