// Read-ahead through io_uring. A plan's scripts are first looked at
// (statx, in one submission), so that only regular files are opened ahead
// and every script is known by its identity and size before a byte of it
// is used; then the regular ones before the first that is not are opened
// into fixed file slots and read, all in a second submission. A script
// that is not a regular file (a FIFO, a device), or that cannot be looked
// at, is opened at its turn like any plain read, so nothing ever waits on a
// later script while an earlier one is unfinished, and nothing after a
// failed script is opened.
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "aligned_read.h"
#include "editions.h"
#include "page_buffer.h"
#include "script_reader.h"

namespace {

constexpr size_t kNames = 8;
constexpr size_t kScripts = kNames * kEditionCount;
// Read ahead per script at most, and for a plan in all; a script that does
// not fit is read on through the ring at its turn.
constexpr size_t kAheadPerScript = size_t{256} * 1024;
constexpr size_t kAheadPerPlan = size_t{2} * 1024 * 1024;
// What a file that reports no size (under /proc, say) is first read for.
constexpr size_t kUnknownSize = PageBuffer::kPage;
constexpr unsigned kRingEntries = 128;
// Two sets of slots: a plan opens into one while the other's closes run.
constexpr unsigned kSlots = 2 * kScripts;
constexpr uint64_t kCloseTag = UINT64_MAX;

enum Step : unsigned { kStatx, kOpen, kRead, kSteps };

size_t round_up(size_t n) {
  return (n + PageBuffer::kPage - 1) / PageBuffer::kPage * PageBuffer::kPage;
}

struct Ahead {
  struct statx st;
  int error = 0;  // from looking, opening or reading; 0: none
  FileInfo info;
  char* buf = nullptr;  // its bytes read ahead
  size_t room = 0;
  size_t got = 0;
};

class UringReader : public ScriptReader {
 public:
  explicit UringReader(FileSystem& fs) : plain_(make_plain_reader(fs)) {}
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;
  ~UringReader() override {
    if (ready_) io_uring_queue_exit(&ring_);
  }

  // False when the kernel lacks what is needed or refuses it, also on the
  // first submission (a seccomp filter may allow the set-up and not that).
  bool init(unsigned workers) {
    // A request that fails as it is taken (a name too long, say) must not
    // stop the rest of its submission, which would then wait for ever:
    // kernels before 5.18, which cannot promise that, read plainly.
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
    if (io_uring_queue_init_params(kRingEntries, &ring_, &params) < 0) {
      // Kernels before 6.0 know neither of the last two.
      std::memset(&params, 0, sizeof params);
      params.flags = IORING_SETUP_SUBMIT_ALL;
      if (io_uring_queue_init_params(kRingEntries, &ring_, &params) < 0) return false;
    }
    ready_ = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (probe == nullptr) return false;
    const bool ops = io_uring_opcode_supported(probe, IORING_OP_STATX) &&
                     io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    io_uring_free_probe(probe);
    if (!ops || io_uring_register_files_sparse(&ring_, kSlots) < 0) return false;
    // The kernel's workers do the lookups, opens and reads that would
    // block, a few at a time: a cold cache otherwise starts dozens of them.
    unsigned caps[2] = {workers, workers};
    io_uring_register_iowq_max_workers(&ring_, caps);
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, kCloseTag);
    std::string ignored;
    if (!complete(1, &ignored)) return false;
    arena_.allocate(kAheadPerPlan);
    return true;
  }

  size_t batch_size() const override { return kScripts; }

  void plan(const std::vector<std::string>& paths) override {
    paths_ = paths;
    count_ = std::min(paths.size(), kScripts);
    next_ = 0;
    planned_ = look(&plan_err_) && open_and_read(&plan_err_);
  }

  bool open(FileInfo* info, std::string* err) override {
    current_ = next_++;
    on_plain_ = current_ >= ahead_;
    if (on_plain_) {
      plain_->plan({paths_[current_]});
      return plain_->open(info, err);
    }
    if (!planned_) {
      *err = plan_err_;
      return false;
    }
    const Ahead& a = ahead(current_);
    if (a.error != 0) {
      *err = std::strerror(a.error);
      return false;
    }
    *info = a.info;
    // A regular file is read for the size it had when it was looked at;
    // one that reports no size, to its end.
    limit_ = a.info.size > 0 ? static_cast<uint64_t>(a.info.size) : UINT64_MAX;
    taken_ = 0;
    return true;
  }

  void skip() override { ++next_; }

  bool read(char* buf, size_t n, size_t* got, std::string* err) override {
    if (on_plain_) return plain_->read(buf, n, got, err);
    const Ahead& a = ahead(current_);
    *got = 0;
    if (taken_ >= limit_) return true;
    if (taken_ < a.got) {
      *got = std::min(n, a.got - static_cast<size_t>(taken_));
      std::memcpy(buf, a.buf + taken_, *got);
      taken_ += *got;
      return true;
    }
    // Only a read that gives nothing marks the end: files under /proc give
    // short reads before theirs.
    n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - taken_));
    auto ring_read = [this](char* into, size_t want, size_t* done, std::string* e) {
      return read_more(current_, into, want, done, e);
    };
    if (!aligned_read(buf, n, taken_, &bounce_, ring_read, got, err)) return false;
    taken_ += *got;
    return true;
  }

  bool close(std::string* err) override { return !on_plain_ || plain_->close(err); }

 private:
  Ahead& ahead(size_t i) { return ahead_scripts_[i]; }
  static unsigned slot(unsigned set, size_t i) {
    return set * static_cast<unsigned>(kScripts) + static_cast<unsigned>(i);
  }
  static uint64_t tag(size_t i, Step step) { return i * kSteps + step; }

  // The first submission: the last plan's slots closed, and every script
  // looked at. ahead_ is then the number of scripts before the first that
  // is not a regular file or cannot be looked at.
  bool look(std::string* err) {
    unsigned pending = 0;
    for (size_t i = 0; i < open_count_; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(sqe, slot(open_set_, i));
      io_uring_sqe_set_data64(sqe, kCloseTag);
      ++pending;
    }
    open_count_ = 0;
    for (size_t i = 0; i < count_; ++i) {
      ahead(i) = Ahead();
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_statx(sqe, AT_FDCWD, paths_[i].c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_INO,
                          &ahead(i).st);
      io_uring_sqe_set_data64(sqe, tag(i, kStatx));
      ++pending;
    }
    ahead_ = 0;
    if (!complete(pending, err)) return false;
    while (ahead_ < count_ && ahead(ahead_).error == 0 && S_ISREG(ahead(ahead_).st.stx_mode)) {
      Ahead& a = ahead(ahead_++);
      a.info.kind = FileInfo::Kind::kRegular;
      a.info.size = static_cast<int64_t>(a.st.stx_size);
      a.info.id = {makedev(a.st.stx_dev_major, a.st.stx_dev_minor), a.st.stx_ino};
      a.info.identified = true;
    }
    return true;
  }

  // The second: the regular scripts opened into fixed slots and read, each
  // as far as the plan's room allows.
  bool open_and_read(std::string* err) {
    open_set_ ^= 1;
    open_count_ = ahead_;
    size_t used = 0;
    unsigned pending = 0;
    for (size_t i = 0; i < ahead_; ++i) {
      Ahead& a = ahead(i);
      const size_t want = a.info.size > 0
                              ? static_cast<size_t>(std::min<uint64_t>(
                                    static_cast<uint64_t>(a.info.size), kAheadPerScript))
                              : kUnknownSize;
      if (used + round_up(want) <= kAheadPerPlan) {
        // Each script starts on a page, as its file does.
        a.buf = arena_.data() + used;
        a.room = want;
        used += round_up(want);
      }
      const unsigned s = slot(open_set_, i);
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_openat_direct(sqe, AT_FDCWD, paths_[i].c_str(), O_RDONLY, 0, s);
      io_uring_sqe_set_data64(sqe, tag(i, kOpen));
      ++pending;
      if (a.room == 0) continue;
      // A hard link runs the read after the open; an open that fails
      // fails its read too.
      sqe->flags |= IOSQE_IO_HARDLINK;
      sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, static_cast<int>(s), a.buf, static_cast<unsigned>(a.room), 0);
      sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, tag(i, kRead));
      ++pending;
    }
    return complete(pending, err);
  }

  // Reads on where script i's bytes so far end; *got is 0 only at its end.
  bool read_more(size_t i, char* buf, size_t n, size_t* got, std::string* err) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_read(sqe, static_cast<int>(slot(open_set_, i)), buf,
                       static_cast<unsigned>(std::min(n, size_t{1} << 30)), taken_);
    sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, tag(i, kRead));
    read_result_ = 0;
    if (!complete(1, err)) return false;
    if (read_result_ < 0) {
      *err = std::strerror(-read_result_);
      return false;
    }
    *got = static_cast<size_t>(read_result_);
    return true;
  }

  // Submits what is queued and waits for `pending` completions.
  bool complete(unsigned pending, std::string* err) {
    int submitted;
    do {
      submitted = io_uring_submit_and_wait(&ring_, pending);
    } while (submitted == -EINTR);
    if (submitted < 0) {
      *err = std::strerror(-submitted);
      return false;
    }

    while (pending > 0) {
      io_uring_cqe* cqe = nullptr;
      int r = io_uring_wait_cqe(&ring_, &cqe);
      if (r == -EINTR) continue;
      if (r < 0) {
        *err = std::strerror(-r);
        return false;
      }
      record(io_uring_cqe_get_data64(cqe), cqe->res);
      io_uring_cqe_seen(&ring_, cqe);
      --pending;
    }
    return true;
  }

  void record(uint64_t data, int res) {
    if (data == kCloseTag) return;
    Ahead& a = ahead(data / kSteps);
    switch (data % kSteps) {
      case kStatx:
      case kOpen:
        if (res < 0 && a.error == 0) a.error = -res;
        break;
      case kRead:
        read_result_ = res;
        if (res >= 0)
          a.got = static_cast<size_t>(res);
        else if (a.error == 0)
          a.error = -res;
        break;
    }
  }

  std::unique_ptr<ScriptReader> plain_;  // for scripts not read ahead
  io_uring ring_;
  bool ready_ = false;
  PageBuffer arena_;
  Ahead ahead_scripts_[kScripts];
  std::vector<std::string> paths_;
  size_t count_ = 0;       // scripts in the plan
  size_t ahead_ = 0;       // of them, read ahead
  bool planned_ = false;   // the plan's submissions went through
  std::string plan_err_;   // why not
  unsigned open_set_ = 0;  // the slots the plan's scripts are open in
  size_t open_count_ = 0;
  size_t next_ = 0;        // the next script of the plan to open
  size_t current_ = 0;     // the script opened last
  bool on_plain_ = false;  // it is read plainly
  uint64_t taken_ = 0;     // its bytes handed out so far
  uint64_t limit_ = 0;     // and where it ends at the latest
  int read_result_ = 0;    // of the last read on
  PageBuffer bounce_;
};

}  // namespace

std::unique_ptr<ScriptReader> ScriptReader::create(FileSystem& fs) {
  // A file system put in for a test is read through, not around.
  if (&fs != &real_file_system()) return make_plain_reader(fs);
  auto uring = std::make_unique<UringReader>(fs);
  if (!uring->init(4)) return make_plain_reader(fs);
  return uring;
}
