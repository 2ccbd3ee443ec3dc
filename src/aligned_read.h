// The kernel copies several times slower when the destination lies 1 to 31
// bytes past the source within a page. Such reads go through a buffer that
// shares the source's offset, and on from there.
#ifndef LUA_BUNDLE_ALIGNED_READ_H_
#define LUA_BUNDLE_ALIGNED_READ_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "page_buffer.h"

inline bool in_slow_window(const char* dest, uint64_t file_offset) {
  const uint64_t skew = (reinterpret_cast<uintptr_t>(dest) - file_offset) % PageBuffer::kPage;
  return skew >= 1 && skew <= 31;
}

// Reads at most n bytes of a file, whose next byte is at `offset`, into
// dest. `read` is (buf, n, got, err) -> bool; `bounce` is allocated on first
// need.
template <typename Read>
bool aligned_read(char* dest, size_t n, uint64_t offset, PageBuffer* bounce, Read read, size_t* got,
                  std::string* err) {
  if (!in_slow_window(dest, offset)) return read(dest, n, got, err);
  constexpr size_t kBounce = size_t{256} * 1024;
  if (bounce->empty()) bounce->allocate(kBounce);
  const size_t skew = static_cast<size_t>(offset % PageBuffer::kPage);
  char* into = bounce->data() + skew;
  if (!read(into, std::min(n, kBounce - skew), got, err)) return false;
  std::memcpy(dest, into, *got);
  return true;
}

#endif  // LUA_BUNDLE_ALIGNED_READ_H_
