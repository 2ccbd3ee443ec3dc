#include "section_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "file_io.h"
#include "page_buffer.h"

namespace {

constexpr std::string_view kStart = "-- Start ";
constexpr std::string_view kAfterStart = "\n\n";
constexpr std::string_view kEnd = "\n\n-- End\n\n";

bool write_text(BundleStream* bundle, std::string_view text, std::string* err) {
  return stream_write(bundle, text.data(), text.size(), err);
}

bool write_start(BundleStream* bundle, const std::string& path, std::string* err) {
  return write_text(bundle, kStart, err) && stream_write(bundle, path.data(), path.size(), err) &&
         write_text(bundle, kAfterStart, err);
}

// The kernel copies several times slower when the destination lies 1 to 31
// bytes past the source within a page. Such reads go through a buffer that
// shares the source's offset, and on from there.
bool in_slow_window(const char* dest, uint64_t file_offset) {
  const uint64_t skew = (reinterpret_cast<uintptr_t>(dest) - file_offset) % PageBuffer::kPage;
  return skew >= 1 && skew <= 31;
}

char* bounce_buffer() {
  static PageBuffer bounce;
  if (bounce.empty()) bounce.allocate(BundleStream::kBlock);
  return bounce.data();
}

// Reads a script on into the bundle's blocks until `read` finds its end or
// `left` bytes have come. `read` is (buf, n, got, err) -> bool.
template <typename Read>
SectionResult copy_rest(BundleStream* bundle, uint64_t offset, uint64_t left, Read read,
                        std::string* err) {
  while (left > 0) {
    if (stream_room_size(*bundle) == 0 && !stream_push(bundle, err))
      return SectionResult::kBundleFailed;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, stream_room_size(*bundle)));
    char* dest = stream_room(bundle);
    const bool bounce = in_slow_window(dest, offset);
    char* into = bounce ? bounce_buffer() + offset % PageBuffer::kPage : dest;
    const size_t n =
        bounce ? std::min(want, BundleStream::kBlock - offset % PageBuffer::kPage) : want;
    size_t got = 0;
    if (!read(into, n, &got, err)) return SectionResult::kScriptFailed;
    if (got == 0) break;
    if (bounce) std::memcpy(dest, into, got);
    stream_advance(bundle, got);
    offset += got;
    left -= got;
  }
  return SectionResult::kOk;
}

}  // namespace

SectionResult append_section(BundleStream* bundle, const std::string& path, std::string* err) {
  OsHandle script;
  if (!os_open_read(path, &script, err)) return SectionResult::kScriptFailed;
  SectionResult result = SectionResult::kBundleFailed;
  int64_t size = 0;
  if (!os_read_size(script, &size, err)) {
    result = SectionResult::kScriptFailed;
  } else if (write_start(bundle, path, err)) {
    // A regular file is read for the size it had when opened (a file that
    // grows meanwhile does not run on); anything else, and files that
    // report no size such as those under /proc, is read to its end.
    const uint64_t left = size > 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
    result = copy_rest(
        bundle, 0, left,
        [script](char* buf, size_t n, size_t* got, std::string* e) {
          return os_read(script, buf, n, got, e);
        },
        err);
  }
  std::string close_err;
  if (!os_close(script, &close_err) && result == SectionResult::kOk) {
    *err = close_err;
    result = SectionResult::kScriptFailed;
  }
  if (result == SectionResult::kOk && !write_text(bundle, kEnd, err))
    result = SectionResult::kBundleFailed;
  return result;
}

SectionResult append_section(BundleStream* bundle, const std::string& path, ReadAhead* ahead,
                             size_t index, std::string* err) {
  const AheadScript& script = ahead->script(index);
  if (script.error != 0) {
    *err = std::strerror(script.error);
    return SectionResult::kScriptFailed;
  }
  if (!write_start(bundle, path, err) ||
      !stream_write(bundle, script.head, script.head_size, err) ||
      !stream_write(bundle, script.tail, script.tail_size, err))
    return SectionResult::kBundleFailed;
  if (!script.complete) {
    SectionResult result = copy_rest(
        bundle, script.head_size + script.tail_size, UINT64_MAX,
        [ahead, index](char* buf, size_t n, size_t* got, std::string* e) {
          return ahead->read_more(index, buf, n, got, e);
        },
        err);
    if (result != SectionResult::kOk) return result;
  }
  return write_text(bundle, kEnd, err) ? SectionResult::kOk : SectionResult::kBundleFailed;
}
