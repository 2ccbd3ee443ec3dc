// The bundle format: a plain run of sections, each one script framed as
//   -- Start <path>\n\n<script bytes>\n\n-- End\n\n
#ifndef LUA_BUNDLE_SECTION_WRITER_H_
#define LUA_BUNDLE_SECTION_WRITER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "file_load.h"
#include "os.h"

// An open bundle with its own output buffer. Data goes to the file in blocks
// of at least kBlock bytes (but for the last one), and a large script goes
// straight from its buffer to the file without another copy.
struct BundleStream {
  static constexpr size_t kBlock = 1 << 20;
  OsHandle handle = kNoHandle;
  std::string name;  // for messages
  std::unique_ptr<char[]> buf;
  size_t used = 0;
};

void bundle_init(BundleStream* bundle, OsHandle handle, std::string name);
bool bundle_write(BundleStream* bundle, const char* data, size_t n, std::string* err);
bool bundle_flush(BundleStream* bundle, std::string* err);

enum class SectionResult {
  kOk,
  kScriptFailed,  // *err is the script's reason
  kBundleFailed,  // *err is the bundle's reason
};

// Appends the section of the script at `path` to the bundle. `script` is
// working storage, reused from one call to the next.
SectionResult append_section(BundleStream* bundle, const std::string& path, FileBuffer* script,
                             std::string* err);

#endif  // LUA_BUNDLE_SECTION_WRITER_H_
