// Feeds arbitrary text through the place rewriter, with a small bundle in
// the working folder, and checks what it did: the output is the input with
// the places it reports rewritten, and nothing else changed; each place
// rewritten named a bundle and a line, and became a real script line of it,
// and so did each "at line N" rewritten after one. A place may climb out of
// the fixture's folder with "..", to a bundle of someone else's: there only
// the first rule is checked, as the fixture's bundles are not those.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "locate.h"
#include "locate_filter.h"
#include "paths.h"

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

BundleIndex g_index;
std::string g_dir;  // the fixture's folder, the working folder

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz_place_rewriter.XXXXXX";
  require(mkdtemp(dir) != nullptr && chdir(dir) == 0);
  g_dir = dir;
  const std::string bundle =
      "-- Start a.lua\n\nx = 1\ny = 2\n\n\n-- End\n\n"
      "-- Start my b.lua\n\nz = 3\r\nw\n\n-- End\n\n";
  for (const char* name : {"all_test.lua", "all_test.lua.eng", "sub dir/all_test.lua.eu"}) {
    const std::string path = name;
    if (path.find('/') != std::string::npos) require(mkdir("sub dir", 0755) == 0);
    std::ofstream(path, std::ios::binary) << bundle;
  }
  std::string err;
  require(index_bundle(real_file_system(), "all_test.lua", &g_index, &err));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  BundleIndexes indexes(real_file_system(), "");
  std::string out;
  std::vector<Rewrite> rewrites;
  require(rewrite_places(in, true, &indexes, &out, &rewrites) == in.size());
  std::string rebuilt;
  size_t at = 0;
  bool theirs = false;  // the last place rewritten is not a bundle of the fixture's
  for (const Rewrite& r : rewrites) {
    require(r.start >= at && r.end <= in.size() && r.start < r.end);
    rebuilt += in.substr(at, r.start - at) + r.text;
    at = r.end;
    if (r.at_line && theirs) continue;
    if (r.at_line) {
      // "at line N" became "at line n" or "at PATH:n".
      const bool same = r.start >= 9 && in.compare(r.start - 9, 9, " at line ") == 0;
      const bool other = r.start >= 4 && in.compare(r.start - 4, 9, " at line ") == 0;
      require(same || other);
      const size_t digits = same ? r.start : r.start + 5;
      const LinePlace found = locate_line(g_index, std::stoull(in.substr(digits, r.end - digits)));
      require(found.kind == LinePlace::Kind::kScript);
      const std::string line = std::to_string(found.line);
      require(same ? r.text == line : r.text == found.section->path + ":" + line);
      continue;
    }
    // What was rewritten is BUNDLE:LINE, BUNDLE a path ending in a bundle's
    // name; what it became is a script line of that bundle.
    const std::string place = in.substr(r.start, r.end - r.start);
    const size_t colon = place.rfind(':');
    require(colon != std::string::npos && colon + 1 < place.size());
    const std::string bundle = place.substr(0, colon);
    require(bundle.size() >= 12);
    const std::string where = normalize_path(is_absolute(bundle) ? bundle : g_dir + "/" + bundle);
    theirs = where.compare(0, g_dir.size() + 1, g_dir + "/") != 0;
    if (theirs) continue;
    const uint64_t line = std::stoull(place.substr(colon + 1));
    const LinePlace found = locate_line(g_index, line);
    require(found.kind == LinePlace::Kind::kScript);
    require(r.text == found.section->path + ":" + std::to_string(found.line));
    require(found.line >= 1 && found.line <= found.section->script_lines);
  }
  rebuilt += in.substr(at);
  require(rebuilt == out);
  return 0;
}
