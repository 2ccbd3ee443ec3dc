// Read-ahead through io_uring. A plan's scripts are opened in one
// submission, without waiting on any (a FIFO is opened non-blocking, so
// that no writer is waited for); each is then known by its identity, kind
// and size (fstat on the open file, which costs no lookup) before a byte of
// it is used. The regular ones are read, all in a second submission, each
// for the size it had when it was opened. Anything else (a FIFO, a device)
// is read plainly at its turn, so nothing ever waits on a later script
// while an earlier one is unfinished.
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "aligned_read.h"
#include "editions.h"
#include "file_io.h"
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
constexpr uint64_t kCloseTag = UINT64_MAX;

enum Step : unsigned { kOpen, kRead, kSteps };

size_t round_up(size_t n) {
  return (n + PageBuffer::kPage - 1) / PageBuffer::kPage * PageBuffer::kPage;
}

struct Ahead {
  int fd = -1;
  int error = 0;  // from opening, looking or reading; 0: none
  bool fifo = false;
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
    for (size_t i = 0; i < open_count_; ++i)
      if (ahead(i).fd >= 0) ::close(ahead(i).fd);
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
    const bool ops = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    io_uring_free_probe(probe);
    if (!ops) return false;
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
    paths_ = &paths;
    count_ = std::min(paths.size(), kScripts);
    next_ = 0;
    planned_ = open_ahead(&plan_err_) && read_ahead(&plan_err_);
  }

  bool open(FileInfo* info, std::string* err) override {
    current_ = next_++;
    on_plain_ = false;
    if (!planned_) {
      *err = plan_err_;
      return false;
    }
    const Ahead& a = ahead(current_);
    if (a.error != 0) {
      *err = std::strerror(a.error);
      return false;
    }
    if (a.fifo) return open_fifo(a, info, err);
    if (a.info.kind != FileInfo::Kind::kRegular) {
      // A device or a folder: opened again, as a plain read would.
      on_plain_ = true;
      one_[0] = (*paths_)[current_];
      plain_->plan(one_);
      return plain_->open(info, err);
    }
    *info = a.info;
    // A regular file is read for the size it had when it was opened; one
    // that reports no size, to its end, which a read ahead that gave
    // nothing has found already.
    const bool ended = a.buf != nullptr && a.got == 0;
    limit_ = a.info.size > 0 ? static_cast<uint64_t>(a.info.size) : ended ? 0 : UINT64_MAX;
    taken_ = 0;
    return true;
  }

  void skip() override { ++next_; }

  bool read(char* buf, size_t n, size_t* got, std::string* err) override {
    if (on_plain_) return plain_->read(buf, n, got, err);
    if (ahead(current_).fifo) return os_read(ahead(current_).fd, buf, n, got, err);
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
  static uint64_t tag(size_t i, Step step) { return i * kSteps + step; }

  // The first submission: the last plan's scripts closed, and every script
  // of this one opened. None is waited on: O_NONBLOCK makes a FIFO's open
  // return at once, and means nothing to a regular file.
  bool open_ahead(std::string* err) {
    unsigned pending = 0;
    for (size_t i = 0; i < open_count_; ++i) {
      if (ahead(i).fd < 0) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_close(sqe, ahead(i).fd);
      io_uring_sqe_set_data64(sqe, kCloseTag);
      ++pending;
    }
    for (size_t i = 0; i < count_; ++i) {
      ahead(i) = Ahead();
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_openat(sqe, AT_FDCWD, (*paths_)[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC,
                           0);
      io_uring_sqe_set_data64(sqe, tag(i, kOpen));
      ++pending;
    }
    open_count_ = count_;
    return complete(pending, err);
  }

  // The second: what each open script is, then the regular ones read, each
  // as far as the plan's room allows.
  bool read_ahead(std::string* err) {
    size_t used = 0;
    unsigned pending = 0;
    for (size_t i = 0; i < count_; ++i) {
      Ahead& a = ahead(i);
      if (a.error != 0) continue;
      struct stat st;
      if (fstat(a.fd, &st) != 0) {
        a.error = errno;
        continue;
      }
      a.info.id = {st.st_dev, st.st_ino};
      a.info.identified = true;
      a.fifo = S_ISFIFO(st.st_mode);
      if (!S_ISREG(st.st_mode)) continue;
      a.info.kind = FileInfo::Kind::kRegular;
      a.info.size = static_cast<int64_t>(st.st_size);
      const size_t want = st.st_size > 0 ? static_cast<size_t>(std::min<uint64_t>(
                                               static_cast<uint64_t>(st.st_size), kAheadPerScript))
                                         : kUnknownSize;
      if (used + round_up(want) > kAheadPerPlan) continue;
      // Each script starts on a page, as its file does.
      a.buf = arena_.data() + used;
      a.room = want;
      used += round_up(want);
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, a.fd, a.buf, static_cast<unsigned>(a.room), 0);
      io_uring_sqe_set_data64(sqe, tag(i, kRead));
      ++pending;
    }
    return pending == 0 || complete(pending, err);
  }

  // A FIFO opened ahead is read through the same descriptor, whose pipe
  // may already hold what a writer wrote and left; opened again, it would
  // wait for a writer that has been and gone. It is read as a blocking open
  // would have it: first waiting for a writer (the hang-up of one that has
  // left counts), then to the end.
  bool open_fifo(const Ahead& a, FileInfo* info, std::string* err) {
    pollfd wait = {a.fd, POLLIN, 0};
    int ready;
    do ready = poll(&wait, 1, -1);
    while (ready < 0 && errno == EINTR);
    const int flags = ready < 0 ? -1 : fcntl(a.fd, F_GETFL);
    if (flags < 0 || fcntl(a.fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      *err = std::strerror(errno);
      return false;
    }
    *info = a.info;
    return true;
  }

  // Reads on where script i's bytes so far end; *got is 0 only at its end.
  bool read_more(size_t i, char* buf, size_t n, size_t* got, std::string* err) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_read(sqe, ahead(i).fd, buf, static_cast<unsigned>(std::min(n, size_t{1} << 30)),
                       taken_);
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
      case kOpen:
        if (res < 0)
          a.error = -res;
        else
          a.fd = res;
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
  const std::vector<std::string>* paths_ = nullptr;
  std::vector<std::string> one_ = std::vector<std::string>(1);  // a plan for plain_
  size_t count_ = 0;                                            // scripts in the plan
  bool planned_ = false;   // the plan's submissions went through
  std::string plan_err_;   // why not
  size_t open_count_ = 0;  // scripts of the last plan, open until the next
  size_t next_ = 0;        // the next script of the plan to open
  size_t current_ = 0;     // the script opened last
  bool on_plain_ = false;  // it is read plainly
  uint64_t taken_ = 0;     // its bytes handed out so far
  uint64_t limit_ = 0;     // and where it ends at the latest
  int read_result_ = 0;    // of the last read on
  PageBuffer bounce_;
};

// A ring costs more to set up than plain reads of a short list cost: the
// first names are read plainly, and read-ahead starts only once the list
// has shown itself long. Measured over lists of 30 to 1,024 names, ring
// and plain reads cost the same near 90 names; starting the ring after 32
// keeps a typical 30-name project plain and costs a longer list at most
// 4% (at 256 names).
class ReaderThatStartsPlain : public ScriptReader {
 public:
  static constexpr size_t kPlainScripts = 32 * kEditionCount;

  explicit ReaderThatStartsPlain(FileSystem& fs) : fs_(fs), plain_(make_plain_reader(fs)) {}

  size_t batch_size() const override { return now().batch_size(); }
  void plan(const std::vector<std::string>& paths) override {
    planned_ += paths.size();
    if (uring_ == nullptr && !refused_ && planned_ > kPlainScripts) {
      auto uring = std::make_unique<UringReader>(fs_);
      if (uring->init(4))
        uring_ = std::move(uring);
      else
        refused_ = true;
    }
    now().plan(paths);
  }
  bool open(FileInfo* info, std::string* err) override { return now().open(info, err); }
  void skip() override { now().skip(); }
  bool read(char* buf, size_t n, size_t* got, std::string* err) override {
    return now().read(buf, n, got, err);
  }
  bool close(std::string* err) override { return now().close(err); }

 private:
  ScriptReader& now() const { return uring_ != nullptr ? *uring_ : *plain_; }

  FileSystem& fs_;
  std::unique_ptr<ScriptReader> plain_;
  std::unique_ptr<ScriptReader> uring_;
  bool refused_ = false;  // io_uring is not to be had: plain to the end
  size_t planned_ = 0;    // scripts planned so far
};

}  // namespace

std::unique_ptr<ScriptReader> ScriptReader::create(FileSystem& fs) {
  // A file system put in for a test is read through, not around.
  if (&fs != &real_file_system()) return make_plain_reader(fs);
  return std::make_unique<ReaderThatStartsPlain>(fs);
}
