// Appends one script to a bundle as a section of the bundle format
// (bundle_format.h): its start line, its frame's opening line, its bytes
// unchanged, its frame's closing lines.
#ifndef LUA_BUNDLE_SECTION_WRITER_H_
#define LUA_BUNDLE_SECTION_WRITER_H_

#include <string>

#include "bundle_format.h"
#include "bundle_stream.h"
#include "script_reader.h"

// Sees the sections of one bundle as they are written: the source map
// counts their lines, the chunk checks read their scripts.
class SectionTap {
 public:
  virtual ~SectionTap() = default;
  // A section of the script at `path` starts, framed by `frame`.
  virtual void section(const std::string& path, const SectionFrame& frame) = 0;
  // Bytes of its script, in pieces of any size.
  virtual void script(const char* data, size_t n) = 0;
  // Its script is done.
  virtual void script_ended() = 0;
};

enum class SectionResult {
  kOk,
  kScriptFailed,  // *err is the script's reason
  kBundleFailed,  // *err is the bundle's reason
};

// Appends the section of the script at `path`, which `reader` has just
// opened, and closes it; the script stands between the lines of `frame`.
// The script is read straight into the bundle's blocks, so no script is
// ever held whole: memory stays the same whatever its size, and an endless
// one (a device) ends on the bundle's file-size limit or a full disk.
// *first_bytes, when given, gets the script's first few bytes, for a look
// at how it starts; `tap`, when given, sees the section go by.
SectionResult append_section(BundleStream* bundle, const std::string& path,
                             const SectionFrame& frame, ScriptReader* reader, std::string* err,
                             std::string* first_bytes = nullptr, SectionTap* tap = nullptr);

#endif  // LUA_BUNDLE_SECTION_WRITER_H_
