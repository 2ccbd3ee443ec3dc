// Rewrites the places that Lua's messages and tracebacks give in a bundle,
// "all_test.lua.eng:1893:", to the script's own, "scripts/pl/Map.lua.eng:59:".
#ifndef LUA_BUNDLE_LOCATE_FILTER_H_
#define LUA_BUNDLE_LOCATE_FILTER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "locate.h"
#include "outcome.h"

// Bundles read so far, each indexed once; a bundle that cannot be read is
// remembered as such.
class BundleIndexes {
 public:
  // Null when the bundle cannot be read or is not a bundle; *err says why.
  const BundleIndex* get(const std::string& path, std::string* err);

 private:
  struct Entry {
    std::unique_ptr<BundleIndex> index;
    std::string err;
  };
  std::map<std::string, Entry> entries_;
};

// One line of text with every BUNDLE:LINE: place that maps to a script line
// rewritten; everything else as it was. BUNDLE is a path ending in one of the
// three bundle names, as given to the interpreter or in Lua's "...tail" form
// for long names.
// Script paths are spelt from the folder `prefix` names ("" for the working
// folder).
std::string rewrite_places(const std::string& line, BundleIndexes* indexes,
                           const std::string& prefix = "");

// The filter's loop: reads by `read` until it gives nothing, and passes on
// every line, rewritten, by `write` as soon as it is whole, so that it can
// sit in a live pipe. False when a call fails, with *err from that call and
// *reading telling which.
using ReadBytes = std::function<bool(char* buf, size_t n, size_t* got, std::string* err)>;
using WriteBytes = std::function<bool(std::string_view bytes, std::string* err)>;
bool filter_places(const ReadBytes& read, const WriteBytes& write, BundleIndexes* indexes,
                   const std::string& prefix, bool* reading, std::string* err);

// --locate -: standard input to standard output.
Outcome locate_filter_command(const std::string& prefix);

#endif  // LUA_BUNDLE_LOCATE_FILTER_H_
