// Appends one script to a bundle as a section of the bundle format
// (bundle_format.h): its start line, its bytes unchanged, its end frame.
#ifndef LUA_BUNDLE_SECTION_WRITER_H_
#define LUA_BUNDLE_SECTION_WRITER_H_

#include <string>

#include "bundle_format.h"
#include "bundle_stream.h"
#include "script_reader.h"

enum class SectionResult {
  kOk,
  kScriptFailed,  // *err is the script's reason
  kBundleFailed,  // *err is the bundle's reason
};

// Appends the section of the script at `path`, which `reader` has just
// opened, and closes it; the script stands between the lines of `frame`. The script is read
// straight into the bundle's blocks, so no script is ever held whole: memory stays the same
// whatever its size, and an endless one (a device) ends on the bundle's file-size limit or a full
// disk. *first_bytes, when given, gets the script's first few bytes, for a look at how it starts;
// `script_tap`, when given, sees every byte of the script.
SectionResult append_section(BundleStream* bundle, const std::string& path,
                             const SectionFrame& frame, ScriptReader* reader, std::string* err,
                             std::string* first_bytes = nullptr, ByteTap* script_tap = nullptr);

#endif  // LUA_BUNDLE_SECTION_WRITER_H_
