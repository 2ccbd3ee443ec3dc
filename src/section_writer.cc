#include "section_writer.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kStart = "-- Start ";
constexpr std::string_view kAfterStart = "\n\n";
constexpr std::string_view kEnd = "\n\n-- End\n\n";

bool write_text(BundleStream* bundle, std::string_view text, std::string* err) {
  return bundle_write(bundle, text.data(), text.size(), err);
}

}  // namespace

void bundle_init(BundleStream* bundle, OsHandle handle, std::string name) {
  bundle->handle = handle;
  bundle->name = std::move(name);
  if (!bundle->buf) bundle->buf.reset(new char[BundleStream::kBlock]);
  bundle->used = 0;
}

bool bundle_write(BundleStream* bundle, const char* data, size_t n, std::string* err) {
  if (n < BundleStream::kBlock - bundle->used) {
    std::memcpy(bundle->buf.get() + bundle->used, data, n);
    bundle->used += n;
    return true;
  }
  // The buffer and the new bytes together make at least a full block.
  size_t used = bundle->used;
  bundle->used = 0;
  return os_write2(bundle->handle, bundle->buf.get(), used, data, n, err);
}

bool bundle_flush(BundleStream* bundle, std::string* err) {
  size_t used = bundle->used;
  bundle->used = 0;
  return os_write2(bundle->handle, bundle->buf.get(), used, nullptr, 0, err);
}

SectionResult append_section(BundleStream* bundle, const std::string& path, FileBuffer* script,
                             std::string* err) {
  if (!load_whole_file(path, script, err)) return SectionResult::kScriptFailed;
  bool ok =
      write_text(bundle, kStart, err) && bundle_write(bundle, path.data(), path.size(), err) &&
      write_text(bundle, kAfterStart, err) &&
      bundle_write(bundle, script->data.get(), script->size, err) && write_text(bundle, kEnd, err);
  return ok ? SectionResult::kOk : SectionResult::kBundleFailed;
}
