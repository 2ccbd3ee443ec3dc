/*
 * Writes one section in order: start line, path, the frame's opening line, the script, the closing
 * lines. The script goes through copy_script, which reads straight into the bundle's free room and
 * shows each piece to the tap. The first failure ends the writing, but the reader is closed on
 * every path.
 */
#include "section_writer.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr size_t kFirstBytes = 3;

SectionResult copy_script(BundleStream* bundle, ScriptReader* reader, std::string* err,
                          std::string* first_bytes, SectionTap* tap) {
  for (;;) {
    // With no room left, a read could only give 0 bytes, which would pass for the script's end.
    if (bundle->room_size() == 0 && !bundle->push(err)) return SectionResult::kBundleFailed;
    size_t got = 0;
    if (!reader->read(bundle->room(), bundle->room_size(), &got, err))
      return SectionResult::kScriptFailed;
    if (got == 0) return SectionResult::kOk;
    // Short reads add up: after a first read of 1 byte, the next gives at most 2.
    if (first_bytes != nullptr && first_bytes->size() < kFirstBytes)
      first_bytes->append(bundle->room(), std::min(got, kFirstBytes - first_bytes->size()));
    // The tap looks before advance(), while room() still points at these bytes.
    if (tap != nullptr) tap->script(bundle->room(), got);
    bundle->advance(got);
  }
}

}  // namespace

SectionResult append_section(BundleStream* bundle, const std::string& path,
                             const SectionFrame& frame, ScriptReader* reader, std::string* err,
                             std::string* first_bytes, SectionTap* tap) {
  SectionResult result = SectionResult::kBundleFailed;
  if (tap != nullptr) tap->section(path, frame);
  if (bundle->write(kStartLine, err) && bundle->write(path, err) && bundle->write("\n", err) &&
      bundle->write(frame.open, err) && bundle->write("\n", err))
    result = copy_script(bundle, reader, err, first_bytes, tap);
  if (tap != nullptr && result == SectionResult::kOk) tap->script_ended();
  // Kept apart so that a failing close does not overwrite an earlier reason in *err.
  std::string close_err;
  if (!reader->close(&close_err) && result == SectionResult::kOk) {
    *err = close_err;
    result = SectionResult::kScriptFailed;
  }
  if (result == SectionResult::kOk &&
      !(bundle->write("\n", err) && bundle->write(frame.close, err) && bundle->write("\n", err) &&
        bundle->write(kEndLine, err) && bundle->write("\n\n", err)))
    result = SectionResult::kBundleFailed;
  return result;
}
