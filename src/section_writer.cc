#include "section_writer.h"

#include <string_view>

#include "bundle_format.h"

namespace {

bool write_text(BundleStream* bundle, std::string_view text, std::string* err) {
  return bundle->write(text.data(), text.size(), err);
}

SectionResult copy_script(BundleStream* bundle, ScriptReader* reader, std::string* err) {
  for (;;) {
    if (bundle->room_size() == 0 && !bundle->push(err)) return SectionResult::kBundleFailed;
    size_t got = 0;
    if (!reader->read(bundle->room(), bundle->room_size(), &got, err))
      return SectionResult::kScriptFailed;
    if (got == 0) return SectionResult::kOk;
    bundle->advance(got);
  }
}

}  // namespace

SectionResult append_section(BundleStream* bundle, const std::string& path, ScriptReader* reader,
                             std::string* err) {
  SectionResult result = SectionResult::kBundleFailed;
  if (write_text(bundle, kStartLine, err) && write_text(bundle, path, err) &&
      write_text(bundle, kAfterStart, err))
    result = copy_script(bundle, reader, err);
  std::string close_err;
  if (!reader->close(&close_err) && result == SectionResult::kOk) {
    *err = close_err;
    result = SectionResult::kScriptFailed;
  }
  if (result == SectionResult::kOk && !write_text(bundle, kEndFrame, err))
    result = SectionResult::kBundleFailed;
  return result;
}
