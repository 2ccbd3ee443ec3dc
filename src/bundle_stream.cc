#include "bundle_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr const char* kChanged = "changed during the run; run again";

// A block's fingerprint, to see again that a file holds the bytes compared:
// four lanes of multiply and rotate over 8-byte words, fast enough that a
// block costs a small part of reading it. It guards against a file changed
// under the run by chance, not against one forged to fool it: whoever may
// forge the bundle may as well write it.
uint64_t block_hash(const char* data, size_t n) {
  constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  uint64_t lane[4] = {kPrime, kPrime * 3, kPrime * 5, kPrime * 7};
  size_t at = 0;
  for (; at + 32 <= n; at += 32) {
    for (size_t i = 0; i < 4; ++i) {
      uint64_t word;
      std::memcpy(&word, data + at + 8 * i, 8);
      lane[i] = (lane[i] ^ word) * kPrime;
      lane[i] ^= lane[i] >> 29;
    }
  }
  uint64_t h = lane[0] ^ (lane[1] << 1) ^ (lane[2] << 2) ^ (lane[3] << 3) ^ n;
  for (; at < n; ++at) h = (h ^ static_cast<unsigned char>(data[at])) * 0x100000001B3ull;
  return h ^ (h >> 31);
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// From when a change to the file is sure to show in its times: a timestamp
// comes from a clock that moves in ticks (a few milliseconds, whole seconds
// on some file systems), and a write within the tick of the last one
// leaves the times as they were. Two ticks of margin.
int64_t times_tell_from(const FileInfo& info) {
  const int64_t latest = std::max(info.modified_ns, info.changed_ns);
  const bool whole_seconds = info.modified_ns % 1000000000 == 0;
  return latest + (whole_seconds ? int64_t{2000000000} : int64_t{20000000});
}

bool same_look(const FileInfo& a, const FileInfo& b) {
  return a.id == b.id && a.size == b.size && a.modified_ns == b.modified_ns &&
         a.changed_ns == b.changed_ns;
}

}  // namespace

void BundleStream::close_old() {
  if (old_ == kNoHandle) return;
  std::string ignored;
  fs_.close(old_, &ignored);
  old_ = kNoHandle;
}

bool BundleStream::start_writing(std::string* err) {
  if (!file_.create(path_, err)) return false;
  writing_ = true;
  return true;
}

// The current file, for comparing: a regular file, opened without waiting
// on anything else that may stand there.
bool BundleStream::open_old(std::string* err, bool* missing) {
  FileFailure failure = FileFailure::kNone;
  if (!fs_.open(path_, Access::kReadNoWait, &old_, err, &failure)) {
    old_ = kNoHandle;
    *missing = failure == FileFailure::kMissing;
    return false;
  }
  const bool ok = fs_.info(old_, &old_info_, err);
  if (ok && old_info_.kind == FileInfo::Kind::kRegular) {
    old_seen_ = true;
    times_tell_from_ = times_tell_from(old_info_);
    hashing_ = mode_ == Mode::kKeepUnchanged && now_ns() < times_tell_from_;
    return true;
  }
  if (ok)
    *err = old_info_.kind == FileInfo::Kind::kDirectory ? "Is a directory" : "Not a regular file";
  close_old();
  return false;
}

bool BundleStream::open(const std::string& path, Mode mode, std::string* err,
                        std::string* warning) {
  path_ = path;
  mode_ = mode;
  buf_.allocate(kBlock);
  if (mode == Mode::kWrite) return start_writing(err);

  old_buf_.allocate(kBlock);
  std::string why;
  bool missing = false;
  if (open_old(&why, &missing)) return true;
  if (mode == Mode::kCheck && !missing) {
    *err = why;
    return false;
  }
  // Nothing to compare with: the file is simply out of date.
  difference_.kind = Difference::Kind::kMissing;
  difference_.reason = why;
  if (mode == Mode::kCheck) return true;
  if (!missing) *warning = "not compared (" + why + "): written anew";
  return start_writing(err);
}

void BundleStream::mark(const std::string& path, size_t line) {
  if (comparing()) marks_.push_back({passed_ + used_, line, path});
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

bool BundleStream::unchanged_since_open(std::string* err) {
  FileInfo now;
  if (!fs_.info(old_, &now, err)) return false;
  if (same_look(now, old_info_)) return true;
  *err = kChanged;
  return false;
}

bool BundleStream::hashes_match(OsHandle handle, uint64_t bytes, std::string* err) {
  for (size_t block = 0; bytes > 0 && block < hashes_.size(); ++block) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, kBlock));
    size_t got = 0;
    if (!fs_.read_full(handle, old_buf_.data(), want, &got, err)) return false;
    if (got != want || block_hash(old_buf_.data(), got) != hashes_[block]) {
      *err = kChanged;
      return false;
    }
    bytes -= want;
  }
  return true;
}

bool BundleStream::diverge(std::string* err) {
  if (!start_writing(err)) return false;
  bool ok = passed_ == 0 || fs_.copy(old_, 0, file_.handle(), passed_, err);
  ok = ok && unchanged_since_open(err);
  if (ok && !hashes_.empty()) {
    // The times cannot vouch for the blocks compared first: their copy is
    // read back.
    OsHandle copy = kNoHandle;
    std::string ignored;
    ok = fs_.open(file_.temp(), Access::kRead, &copy, err) && hashes_match(copy, passed_, err);
    if (copy != kNoHandle) fs_.close(copy, &ignored);
  }
  close_old();
  hashes_.clear();
  return ok;
}

bool BundleStream::compare_block(std::string* err) {
  size_t got = 0;
  if (!fs_.read_full(old_, old_buf_.data(), used_, &got, err)) return false;
  const char* fresh = buf_.data();
  const char* current = old_buf_.data();
  if (got == used_ && std::memcmp(fresh, current, got) == 0) {
    // A block compared before the file's times could show a change made
    // after it was read is fingerprinted, to be checked again; blocks are
    // compared in order, so these come first.
    if (hashing_) hashing_ = now_ns() < times_tell_from_;
    if (hashing_) hashes_.push_back(block_hash(fresh, got));
    // Only the last section can reach into the next block.
    if (marks_.size() > 1) marks_.erase(marks_.begin(), marks_.end() - 1);
    return true;
  }
  const size_t same = static_cast<size_t>(std::mismatch(fresh, fresh + got, current).first - fresh);
  note_difference(passed_ + same, true);
  if (mode_ == Mode::kKeepUnchanged) return diverge(err);
  close_old();
  return true;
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
    if (!fs_.read_full(old_, old_buf_.data(), 1, &got, err)) return false;
    if (got > 0) {
      note_difference(passed_, false);
      if (mode_ == Mode::kKeepUnchanged && !diverge(err)) return false;
    }
  }
  close_old();
  return !writing_ || file_.close(err);
}

bool BundleStream::still_same(std::string* err) {
  if (mode_ != Mode::kKeepUnchanged || writing_ || !old_seen_) return true;
  FileInfo now;
  if (!fs_.stat(path_, true, &now, err)) return false;
  if (!same_look(now, old_info_)) {
    *err = kChanged;
    return false;
  }
  if (hashes_.empty()) return true;
  OsHandle handle = kNoHandle;
  std::string ignored;
  const bool ok = fs_.open(path_, Access::kReadNoWait, &handle, err) &&
                  hashes_match(handle, static_cast<uint64_t>(old_info_.size), err);
  if (handle != kNoHandle) fs_.close(handle, &ignored);
  return ok;
}

bool BundleStream::discard(std::string* warning) {
  close_old();
  const bool writing = writing_;
  writing_ = false;
  return !writing || file_.discard(warning);
}
