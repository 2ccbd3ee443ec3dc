#include "bundle_stream.h"

#include <algorithm>
#include <cstring>

BundleStream::~BundleStream() { stream_discard(this); }

namespace {

void close_old(BundleStream* s) {
  if (s->old == kNoHandle) return;
  std::string ignored;
  os_close(s->old, &ignored);
  s->old = kNoHandle;
}

bool start_writing(BundleStream* s, std::string* err) {
  if (!stage_create(s->path, &s->file, err)) return false;
  s->writing = true;
  return true;
}

bool write_block(BundleStream* s, std::string* err) {
  const size_t n = s->used;
  s->passed += n;
  s->used = 0;
  return os_write(s->file.handle, s->buf.data(), n, err);
}

bool read_old(BundleStream* s, size_t n, size_t* got, std::string* err) {
  return os_read_full(s->old, s->old_buf.data(), n, got, err);
}

void note_difference(BundleStream* s, uint64_t at, bool within_sections) {
  s->differs = true;
  if (within_sections) {
    for (auto mark = s->marks.rbegin(); mark != s->marks.rend(); ++mark) {
      if (mark->start <= at) {
        s->differs_in_mark = true;
        s->differs_tag = mark->tag;
        break;
      }
    }
  }
  s->marks.clear();
}

// What was produced so far equals the current file's first `passed` bytes,
// so the new file starts as a copy of those.
bool switch_to_writing(BundleStream* s, std::string* err) {
  if (!start_writing(s, err) || !os_rewind(s->old, err)) return false;
  for (uint64_t left = s->passed; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, BundleStream::kBlock));
    size_t got = 0;
    if (!read_old(s, want, &got, err)) return false;
    if (got < want) {
      *err = "changed while it was read";
      return false;
    }
    if (!os_write(s->file.handle, s->old_buf.data(), got, err)) return false;
    left -= got;
  }
  close_old(s);
  return true;
}

bool compare_block(BundleStream* s, std::string* err) {
  size_t got = 0;
  if (!read_old(s, s->used, &got, err)) return false;
  const char* fresh = s->buf.data();
  const char* current = s->old_buf.data();
  if (got == s->used && std::memcmp(fresh, current, got) == 0) {
    s->passed += s->used;
    s->used = 0;
    // Only the last section can reach into the next block.
    if (s->marks.size() > 1) s->marks.erase(s->marks.begin(), s->marks.end() - 1);
    return true;
  }
  const size_t same = static_cast<size_t>(std::mismatch(fresh, fresh + got, current).first - fresh);
  note_difference(s, s->passed + same, true);
  if (s->mode == StreamMode::kCheck) {
    close_old(s);
    s->passed += s->used;
    s->used = 0;
    return true;
  }
  return switch_to_writing(s, err) && write_block(s, err);
}

}  // namespace

bool stream_open(BundleStream* s, const std::string& path, const std::string& name, StreamMode mode,
                 std::string* err) {
  s->name = name;
  s->path = path;
  s->mode = mode;
  s->buf.allocate(BundleStream::kBlock);
  s->used = 0;
  s->passed = 0;
  if (mode == StreamMode::kReplace) return start_writing(s, err);

  s->old_buf.allocate(BundleStream::kBlock);
  std::string why;
  if (!os_open_regular(path, &s->old, &why)) {
    // Nothing to compare with: a missing bundle is simply stale.
    s->old = kNoHandle;
    s->differs = true;
    s->missing = why;
    if (mode == StreamMode::kKeepUnchanged) return start_writing(s, err);
  }
  return true;
}

void stream_mark(BundleStream* s, size_t tag) {
  if (!s->writing && !s->differs) s->marks.push_back({s->passed + s->used, tag});
}

bool stream_push(BundleStream* s, std::string* err) {
  if (s->used == 0) return true;
  if (s->writing) return write_block(s, err);
  if (s->differs) {
    s->passed += s->used;
    s->used = 0;
    return true;
  }
  return compare_block(s, err);
}

bool stream_write(BundleStream* s, const char* data, size_t n, std::string* err) {
  while (n > 0) {
    const size_t take = std::min(n, stream_room_size(*s));
    std::memcpy(stream_room(s), data, take);
    s->used += take;
    data += take;
    n -= take;
    if (s->used == BundleStream::kBlock && !stream_push(s, err)) return false;
  }
  return true;
}

bool stream_finish(BundleStream* s, std::string* err) {
  if (!stream_push(s, err)) return false;
  if (!s->writing && !s->differs && s->old != kNoHandle) {
    // Equal so far: the current file must also end here.
    size_t got = 0;
    if (!read_old(s, 1, &got, err)) return false;
    if (got > 0) {
      note_difference(s, s->passed, false);
      if (s->mode == StreamMode::kKeepUnchanged && !switch_to_writing(s, err)) return false;
    }
  }
  close_old(s);
  return !s->writing || stage_close(&s->file, err);
}

void stream_discard(BundleStream* s) {
  close_old(s);
  if (s->writing) stage_discard(&s->file);
  s->writing = false;
}
