// The bundle format: a plain run of sections, one per listed name, each
//   -- Start <path>\n<open>\n<the script's bytes>\n<close>\n-- End\n\n
// where <open> and <close> are empty lines, or under --wrap the Lua that
// makes each script a block, or a module, of its own:
//   do                                            ...  end
//   package.preload["a.b"] = function(...)        ...  end
// written by section_writer.h and read back by frame_reader.h. Unwrapped,
// a section is "-- Start <path>\n\n<the script's bytes>\n\n-- End\n\n".
#ifndef LUA_BUNDLE_BUNDLE_FORMAT_H_
#define LUA_BUNDLE_BUNDLE_FORMAT_H_

#include <string>
#include <string_view>

inline constexpr std::string_view kStartLine = "-- Start ";  // then the path
inline constexpr std::string_view kEndLine = "-- End";

enum class Wrap {
  kNone,     // the scripts one after another, as one chunk
  kDo,       // each script a block: its locals are its own
  kPreload,  // each script a module that require finds
};

inline constexpr std::string_view kDoOpen = "do";
inline constexpr std::string_view kPreloadOpen = "package.preload[\"";  // then the name
inline constexpr std::string_view kPreloadAfterName = "\"] = function(...)";
inline constexpr std::string_view kWrapClose = "end";

// The lines a section's script stands between.
struct SectionFrame {
  std::string open, close;
};

// The frame of a script under `wrap`; `module` names it under kPreload.
inline SectionFrame frame_of(Wrap wrap, const std::string& module) {
  switch (wrap) {
    case Wrap::kDo:
      return {std::string(kDoOpen), std::string(kWrapClose)};
    case Wrap::kPreload:
      return {std::string(kPreloadOpen).append(module).append(kPreloadAfterName),
              std::string(kWrapClose)};
    case Wrap::kNone:
      break;
  }
  return {};
}

// Whether a line of a bundle is the line that opens a wrapped script.
inline bool opens_a_wrap(std::string_view line) {
  if (line == kDoOpen) return true;
  if (line.size() <= kPreloadOpen.size() + kPreloadAfterName.size() ||
      line.substr(0, kPreloadOpen.size()) != kPreloadOpen ||
      line.substr(line.size() - kPreloadAfterName.size()) != kPreloadAfterName)
    return false;
  const std::string_view name = line.substr(
      kPreloadOpen.size(), line.size() - kPreloadOpen.size() - kPreloadAfterName.size());
  return name.find_first_of("\"\\") == std::string_view::npos;
}

#endif  // LUA_BUNDLE_BUNDLE_FORMAT_H_
