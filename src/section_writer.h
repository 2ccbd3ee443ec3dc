// The bundle format: a plain run of sections, each one script framed as
//   -- Start <path>\n\n<script bytes>\n\n-- End\n\n
#ifndef LUA_BUNDLE_SECTION_WRITER_H_
#define LUA_BUNDLE_SECTION_WRITER_H_

#include <string>

#include "bundle_stream.h"
#include "read_ahead.h"

enum class SectionResult {
  kOk,
  kScriptFailed,  // *err is the script's reason
  kBundleFailed,  // *err is the bundle's reason
};

// Appends the section of the script at `path` to the bundle. The script is
// read straight into the bundle's blocks, so no script is ever held whole:
// memory stays the same whatever its size, and an endless one (a device)
// ends on the bundle's file-size limit or a full disk.
SectionResult append_section(BundleStream* bundle, const std::string& path, std::string* err);

// The same for a script whose first bytes were read ahead, as script
// `index` of the last fetch; the rest, if any, is read on from there.
SectionResult append_section(BundleStream* bundle, const std::string& path, ReadAhead* ahead,
                             size_t index, std::string* err);

#endif  // LUA_BUNDLE_SECTION_WRITER_H_
