#include "bundle_stream.h"

#include <algorithm>
#include <cstring>

void BundleStream::close_old() {
  if (old_ == kNoHandle) return;
  std::string ignored;
  fs_.close(old_, &ignored);
  old_ = kNoHandle;
}

bool BundleStream::start_writing(std::string* err) {
  if (!fs_.stage_create(path_, &file_, err)) return false;
  writing_ = true;
  return true;
}

bool BundleStream::write_block(std::string* err) {
  const size_t n = used_;
  passed_ += n;
  used_ = 0;
  return fs_.write(file_.handle, buf_.data(), n, err);
}

bool BundleStream::read_old(size_t n, size_t* got, std::string* err) {
  return fs_.read_full(old_, old_buf_.data(), n, got, err);
}

void BundleStream::note_difference(uint64_t at, bool within_sections) {
  difference_.kind = Difference::Kind::kLonger;
  if (within_sections) {
    for (auto mark = marks_.rbegin(); mark != marks_.rend(); ++mark) {
      if (mark->start <= at) {
        difference_.kind = Difference::Kind::kSection;
        difference_.path = std::move(mark->path);
        difference_.line = mark->line;
        break;
      }
    }
  }
  marks_.clear();
}

// What was produced so far equals the current file's first passed_ bytes,
// so the new file starts as a copy of those.
bool BundleStream::switch_to_writing(std::string* err) {
  if (!start_writing(err) || !fs_.rewind(old_, err)) return false;
  for (uint64_t left = passed_; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
    size_t got = 0;
    if (!read_old(want, &got, err)) return false;
    if (got < want) {
      *err = "changed while it was read";
      return false;
    }
    if (!fs_.write(file_.handle, old_buf_.data(), got, err)) return false;
    left -= got;
  }
  close_old();
  return true;
}

bool BundleStream::compare_block(std::string* err) {
  size_t got = 0;
  if (!read_old(used_, &got, err)) return false;
  const char* fresh = buf_.data();
  const char* current = old_buf_.data();
  if (got == used_ && std::memcmp(fresh, current, got) == 0) {
    passed_ += used_;
    used_ = 0;
    // Only the last section can reach into the next block.
    if (marks_.size() > 1) marks_.erase(marks_.begin(), marks_.end() - 1);
    return true;
  }
  const size_t same = static_cast<size_t>(std::mismatch(fresh, fresh + got, current).first - fresh);
  note_difference(passed_ + same, true);
  if (mode_ == Mode::kCheck) {
    close_old();
    passed_ += used_;
    used_ = 0;
    return true;
  }
  return switch_to_writing(err) && write_block(err);
}

bool BundleStream::open(const std::string& path, Mode mode, std::string* err) {
  path_ = path;
  mode_ = mode;
  buf_.allocate(kBlock);
  if (mode == Mode::kWrite) return start_writing(err);

  old_buf_.allocate(kBlock);
  std::string why;
  if (!fs_.open_regular(path, &old_, &why)) {
    // Nothing to compare with: a missing bundle is simply stale.
    old_ = kNoHandle;
    difference_.kind = Difference::Kind::kMissing;
    difference_.reason = why;
    if (mode == Mode::kKeepUnchanged) return start_writing(err);
  }
  return true;
}

void BundleStream::mark(const std::string& path, size_t line) {
  if (comparing()) marks_.push_back({passed_ + used_, line, path});
}

bool BundleStream::push(std::string* err) {
  if (used_ == 0) return true;
  if (writing_) return write_block(err);
  if (!comparing()) {
    passed_ += used_;
    used_ = 0;
    return true;
  }
  return compare_block(err);
}

bool BundleStream::write(const char* data, size_t n, std::string* err) {
  while (n > 0) {
    const size_t take = std::min(n, room_size());
    std::memcpy(room(), data, take);
    used_ += take;
    data += take;
    n -= take;
    if (used_ == kBlock && !push(err)) return false;
  }
  return true;
}

bool BundleStream::finish(std::string* err) {
  if (!push(err)) return false;
  if (comparing() && old_ != kNoHandle) {
    // Equal so far: the current file must also end here.
    size_t got = 0;
    if (!read_old(1, &got, err)) return false;
    if (got > 0) {
      note_difference(passed_, false);
      if (mode_ == Mode::kKeepUnchanged && !switch_to_writing(err)) return false;
    }
  }
  close_old();
  return !writing_ || fs_.stage_close(&file_, err);
}

void BundleStream::discard() {
  close_old();
  if (writing_) fs_.stage_discard(&file_);
  writing_ = false;
}
