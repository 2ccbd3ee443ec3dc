#include "script_reader_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "aligned_read.h"

namespace {

// Read ahead per script at most, and for a plan in all; the rest of a
// script is read on plainly at its turn.
constexpr size_t kAheadPerScript = size_t{256} * 1024;
constexpr size_t kAheadPerPlan = size_t{2} * 1024 * 1024;
// What a file that reports no size (under /proc, say) is first read for.
constexpr size_t kUnknownSize = PageBuffer::kPage;

// A plan's opens, and the last plan's closes, go in one submission.
static_assert(2 * AheadReader::kScripts <= IoRing::kEntries);

size_t round_up(size_t n) {
  return (n + PageBuffer::kPage - 1) / PageBuffer::kPage * PageBuffer::kPage;
}

// An interrupted or refused request is not the file's fault: the script is
// read plainly instead.
bool try_plainly(int error) { return error == EINTR || error == EAGAIN; }

}  // namespace

AheadReader::AheadReader(FileSystem& fs, std::unique_ptr<IoRing> ring, PlainReader& plain)
    : fs_(fs), ring_(std::move(ring)), plain_(plain) {
  arena_.allocate(kAheadPerPlan);
}

AheadReader::~AheadReader() {
  std::string ignored;
  for (size_t i = 0; i < count_; ++i)
    if (ahead_[i].handle != kNoHandle) fs_.close(ahead_[i].handle, &ignored);
}

bool AheadReader::submit() {
  std::string ignored;
  if (ring_->complete(&done_, &ignored)) return true;
  refused_ = true;
  done_.clear();
  return false;
}

void AheadReader::plan(const std::vector<std::string>& paths) {
  paths_ = &paths;
  open_ahead();
  read_ahead();
}

// The first submission: the last plan's scripts closed, and every script
// of this one opened. None is waited on: a FIFO's open returns at once.
void AheadReader::open_ahead() {
  std::vector<OsHandle> closing;
  for (size_t i = 0; i < count_; ++i)
    if (ahead_[i].handle != kNoHandle) closing.push_back(ahead_[i].handle);
  count_ = std::min(paths_->size(), kScripts);
  next_ = 0;
  for (size_t i = 0; i < count_; ++i) ahead_[i] = Ahead();
  std::string ignored;
  bool queued = true;
  for (OsHandle handle : closing) queued = queued && ring_->queue_close(handle, tag(0, kClose));
  for (size_t i = 0; i < count_; ++i)
    queued = queued && ring_->queue_open((*paths_)[i], true, tag(i, kOpen));
  if (!queued || !submit()) {
    refused_ = true;
    for (OsHandle handle : closing) fs_.close(handle, &ignored);
    for (size_t i = 0; i < count_; ++i) ahead_[i].plain = true;
    return;
  }
  for (const IoRing::Done& d : done_) {
    if (d.tag % kSteps != kOpen) continue;
    Ahead& a = ahead_[d.tag / kSteps];
    if (d.error == 0)
      a.handle = d.handle;
    else if (try_plainly(d.error))
      a.plain = true;
    else
      a.error = std::strerror(d.error);
  }
}

// The second: what each open script is, then the regular ones read, each
// as far as the plan's room allows.
void AheadReader::read_ahead() {
  size_t used = 0;
  bool any = false;
  for (size_t i = 0; i < count_; ++i) {
    Ahead& a = ahead_[i];
    if (a.handle == kNoHandle) continue;
    if (!fs_.info(a.handle, &a.info, &a.error)) continue;
    // A device or a folder is opened again, as a plain read would.
    if (a.info.kind != FileInfo::Kind::kRegular && a.info.kind != FileInfo::Kind::kFifo)
      a.plain = true;
    if (a.info.kind != FileInfo::Kind::kRegular) continue;
    const uint64_t size = static_cast<uint64_t>(a.info.size);
    const size_t want =
        size > 0 ? static_cast<size_t>(std::min<uint64_t>(size, kAheadPerScript)) : kUnknownSize;
    if (used + round_up(want) > kAheadPerPlan) continue;
    // Each script starts on a page, as its file does.
    if (!ring_->queue_read(a.handle, arena_.data() + used, want, tag(i, kRead))) break;
    a.buf = arena_.data() + used;
    used += round_up(want);
    any = true;
  }
  if (!any) return;
  if (!submit()) {
    // Nothing was read: each file is still at its start, and is read plainly.
    for (size_t i = 0; i < count_; ++i) ahead_[i].buf = nullptr;
    return;
  }
  for (const IoRing::Done& d : done_) {
    if (d.tag % kSteps != kRead) continue;
    Ahead& a = ahead_[d.tag / kSteps];
    if (d.error == 0)
      a.got = d.bytes;
    else if (try_plainly(d.error))
      a.buf = nullptr;
    else
      a.error = std::strerror(d.error);
  }
}

bool AheadReader::open(FileInfo* info, std::string* err) {
  current_ = next_++;
  on_plain_ = false;
  const Ahead& a = ahead_[current_];
  if (a.plain) {
    on_plain_ = true;
    return plain_.open((*paths_)[current_], info, err);
  }
  if (!a.error.empty()) {
    *err = a.error;
    return false;
  }
  *info = a.info;
  taken_ = 0;
  if (a.info.kind == FileInfo::Kind::kFifo) {
    // Read through the descriptor opened ahead, whose pipe may already hold
    // what a writer wrote and left; opened again, it would wait for a writer
    // that has been and gone.
    limit_ = UINT64_MAX;
    return fs_.wait_for_writer(a.handle, err);
  }
  // A regular file is read for the size it had when it was opened; one
  // that reports no size, to its end, which a read ahead that gave nothing
  // has found already.
  const bool ended = a.buf != nullptr && a.got == 0;
  limit_ = a.info.size > 0 ? static_cast<uint64_t>(a.info.size) : ended ? 0 : UINT64_MAX;
  return true;
}

bool AheadReader::read(char* buf, size_t n, size_t* got, std::string* err) {
  if (on_plain_) return plain_.read(buf, n, got, err);
  const Ahead& a = ahead_[current_];
  *got = 0;
  if (taken_ >= limit_) return true;
  if (a.buf != nullptr && taken_ < a.got) {
    *got = std::min(n, a.got - static_cast<size_t>(taken_));
    std::memcpy(buf, a.buf + taken_, *got);
    taken_ += *got;
    return true;
  }
  // On from where the read ahead stopped, plainly: the file's position is
  // there. Only a read that gives nothing marks the end: files under /proc
  // give short reads before theirs.
  n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - taken_));
  auto plain = [this, &a](char* into, size_t want, size_t* done, std::string* e) {
    return fs_.read(a.handle, into, want, done, e);
  };
  if (!aligned_read(buf, n, taken_, &bounce_, plain, got, err)) return false;
  taken_ += *got;
  return true;
}

bool AheadReader::close(std::string* err) { return !on_plain_ || plain_.close(err); }
