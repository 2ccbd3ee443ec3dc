// The bundle format: a plain run of sections, one per listed name, each
//   -- Start <path>\n\n<the script's bytes>\n\n-- End\n\n
// written by section_writer.h and read back by locate.h.
#ifndef LUA_BUNDLE_BUNDLE_FORMAT_H_
#define LUA_BUNDLE_BUNDLE_FORMAT_H_

#include <string_view>

inline constexpr std::string_view kStartLine = "-- Start ";  // then the path
inline constexpr std::string_view kAfterStart = "\n\n";
inline constexpr std::string_view kEndLine = "-- End";
inline constexpr std::string_view kEndFrame = "\n\n-- End\n\n";

#endif  // LUA_BUNDLE_BUNDLE_FORMAT_H_
