#include "section_writer.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "os.h"

namespace {

constexpr std::string_view kStart = "-- Start ";
constexpr std::string_view kAfterStart = "\n\n";
constexpr std::string_view kEnd = "\n\n-- End\n\n";

bool write_text(BundleStream* bundle, std::string_view text, std::string* err) {
  return stream_write(bundle, text.data(), text.size(), err);
}

// A regular file is read for the size it had when opened (a file that grows
// meanwhile does not run on); anything else, and files that report no size
// such as those under /proc, is read to its end.
SectionResult copy_script(BundleStream* bundle, OsHandle script, std::string* err) {
  int64_t size = 0;
  if (!os_read_size(script, &size, err)) return SectionResult::kScriptFailed;
  uint64_t left = size > 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
  while (left > 0) {
    if (stream_room_size(*bundle) == 0 && !stream_push(bundle, err))
      return SectionResult::kBundleFailed;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, stream_room_size(*bundle)));
    size_t got = 0;
    if (!os_read(script, stream_room(bundle), want, &got, err)) return SectionResult::kScriptFailed;
    if (got == 0) break;
    stream_advance(bundle, got);
    left -= got;
  }
  return SectionResult::kOk;
}

}  // namespace

SectionResult append_section(BundleStream* bundle, const std::string& path, std::string* err) {
  OsHandle script;
  if (!os_open_read(path, &script, err)) return SectionResult::kScriptFailed;
  SectionResult result = SectionResult::kBundleFailed;
  if (write_text(bundle, kStart, err) && stream_write(bundle, path.data(), path.size(), err) &&
      write_text(bundle, kAfterStart, err))
    result = copy_script(bundle, script, err);
  std::string close_err;
  if (!os_close(script, &close_err) && result == SectionResult::kOk) {
    *err = close_err;
    result = SectionResult::kScriptFailed;
  }
  if (result == SectionResult::kOk && !write_text(bundle, kEnd, err))
    result = SectionResult::kBundleFailed;
  return result;
}
