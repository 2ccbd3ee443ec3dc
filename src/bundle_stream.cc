#include "bundle_stream.h"

#include <algorithm>
#include <cstring>

void BundleStream::close_old() {
  if (old_ == kNoHandle) return;
  std::string ignored;
  fs_.close(old_, &ignored);
  old_ = kNoHandle;
}

bool BundleStream::start_writing(const std::string& path, std::string* err) {
  if (!file_.create(path, err)) return false;
  writing_ = true;
  return true;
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
  close_old();
}

bool BundleStream::need_new_file(std::string* err) {
  if (mode_ != Mode::kKeepUnchanged || writing_) return true;
  *err = cannot_write_;
  return false;
}

bool BundleStream::compare_block(std::string* err) {
  size_t got = 0;
  if (!read_old(used_, &got, err)) return false;
  const char* fresh = buf_.data();
  const char* current = old_buf_.data();
  if (got == used_ && std::memcmp(fresh, current, got) == 0) {
    // Only the last section can reach into the next block.
    if (marks_.size() > 1) marks_.erase(marks_.begin(), marks_.end() - 1);
    return true;
  }
  const size_t same = static_cast<size_t>(std::mismatch(fresh, fresh + got, current).first - fresh);
  note_difference(passed_ + same, true);
  return need_new_file(err);
}

bool BundleStream::open(const std::string& path, Mode mode, std::string* err) {
  mode_ = mode;
  buf_.allocate(kBlock);
  if (mode == Mode::kWrite) return start_writing(path, err);

  old_buf_.allocate(kBlock);
  std::string why;
  bool missing = false;
  if (!open_old(path, &why, &missing)) {
    if (mode == Mode::kCheck && !missing) {
      *err = why;
      return false;
    }
    // Nothing to compare with: the file is simply out of date.
    difference_.kind = Difference::Kind::kMissing;
    difference_.reason = why;
  }
  if (mode == Mode::kCheck) return true;
  // An unchanged file that could not be written, in a folder the user may
  // not write, say, is still fine to leave alone.
  if (!start_writing(path, &cannot_write_) && !comparing()) {
    *err = cannot_write_;
    return false;
  }
  return true;
}

void BundleStream::mark(const std::string& path, size_t line) {
  if (comparing()) marks_.push_back({passed_ + used_, line, path});
}

bool BundleStream::push(std::string* err) {
  if (used_ == 0) return true;
  if (comparing() && !compare_block(err)) return false;
  if (writing_ && !file_.write(buf_.data(), used_, err)) return false;
  passed_ += used_;
  used_ = 0;
  return true;
}

bool BundleStream::write(const char* data, size_t n, std::string* err) {
  observe(data, n);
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
      if (!need_new_file(err)) return false;
    }
  }
  close_old();
  // Equal to the file that is there: nothing to put in place.
  if (mode_ == Mode::kKeepUnchanged && comparing()) {
    std::string left;
    if (!discard(&left)) leftover_ = left;
  }
  return !writing_ || file_.close(err);
}

bool BundleStream::discard(std::string* warning) {
  close_old();
  const bool writing = writing_;
  writing_ = false;
  return !writing || file_.discard(warning);
}

// The current file, for comparing: a regular file, opened without waiting
// on anything else that may stand there.
bool BundleStream::open_old(const std::string& path, std::string* err, bool* missing) {
  FileFailure failure = FileFailure::kNone;
  if (!fs_.open(path, Access::kReadNoWait, &old_, err, &failure)) {
    old_ = kNoHandle;
    *missing = failure == FileFailure::kMissing;
    return false;
  }
  FileInfo info;
  const bool ok = fs_.info(old_, &info, err);
  if (ok && info.kind == FileInfo::Kind::kRegular) return true;
  if (ok) *err = info.kind == FileInfo::Kind::kDirectory ? "Is a directory" : "Not a regular file";
  close_old();
  return false;
}
