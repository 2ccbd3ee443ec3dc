// The ring through io_uring (liburing, linked in statically).
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "io_ring.h"
#include "retry_posix.h"

namespace {

class UringRing : public IoRing {
 public:
  UringRing() = default;
  UringRing(const UringRing&) = delete;
  UringRing& operator=(const UringRing&) = delete;
  ~UringRing() override {
    if (ready_) io_uring_queue_exit(&ring_);
  }

  // False when the kernel lacks what is needed or refuses it.
  bool init(unsigned workers) {
    // A request that fails as it is taken (a name too long, say) must not
    // stop the rest of its submission, which would then wait for ever:
    // kernels before 5.18, which cannot promise that, read plainly.
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
    if (io_uring_queue_init_params(kEntries, &ring_, &params) < 0) {
      // Kernels before 6.0 know neither of the last two.
      std::memset(&params, 0, sizeof params);
      params.flags = IORING_SETUP_SUBMIT_ALL;
      if (io_uring_queue_init_params(kEntries, &ring_, &params) < 0) return false;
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
    // A seccomp filter may allow the set-up and refuse the submissions.
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    io_uring_prep_nop(sqe);
    queued(sqe, 0, Kind::kClose);
    std::vector<Done> done;
    std::string ignored;
    return complete(&done, &ignored);
  }

  bool queue_open(const std::string& path, bool no_wait, uint64_t tag) override {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    io_uring_prep_openat(sqe, AT_FDCWD, path.c_str(),
                         O_RDONLY | O_CLOEXEC | (no_wait ? O_NONBLOCK : 0), 0);
    return queued(sqe, tag, Kind::kOpen);
  }

  bool queue_read(OsHandle handle, char* buf, size_t n, uint64_t tag) override {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    // An offset of -1 reads at the file's position and moves it on, so that
    // plain reads can go on from there.
    io_uring_prep_read(sqe, handle, buf, static_cast<unsigned>(std::min(n, size_t{1} << 30)),
                       static_cast<uint64_t>(-1));
    return queued(sqe, tag, Kind::kRead);
  }

  bool queue_close(OsHandle handle, uint64_t tag) override {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    io_uring_prep_close(sqe, handle);
    return queued(sqe, tag, Kind::kClose);
  }

  bool complete(std::vector<Done>* done, std::string* err) override {
    done->clear();
    const unsigned pending = queued_;
    queued_ = 0;
    if (pending == 0) return true;
    int submitted;
    int tries = 0;
    do {
      submitted = io_uring_submit_and_wait(&ring_, pending);
    } while (submitted == -EINTR && ++tries < kRetries);
    if (submitted < 0) {
      *err = std::strerror(-submitted);
      return false;
    }
    for (unsigned left = pending; left > 0;) {
      io_uring_cqe* cqe = nullptr;
      const int r = io_uring_wait_cqe(&ring_, &cqe);
      if (r == -EINTR && ++tries < kRetries) continue;
      if (r < 0) {
        *err = std::strerror(-r);
        return false;
      }
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      Done d;
      d.tag = data >> 2;
      const int res = cqe->res;
      if (res < 0) {
        d.error = -res;
      } else if ((data & 3) == static_cast<uint64_t>(Kind::kOpen)) {
        d.handle = res;
      } else {
        d.bytes = static_cast<size_t>(res);
      }
      io_uring_cqe_seen(&ring_, cqe);
      done->push_back(d);
      --left;
    }
    return true;
  }

 private:
  enum class Kind : uint64_t { kOpen, kRead, kClose };

  bool queued(io_uring_sqe* sqe, uint64_t tag, Kind kind) {
    io_uring_sqe_set_data64(sqe, tag << 2 | static_cast<uint64_t>(kind));
    ++queued_;
    return true;
  }

  io_uring ring_;
  bool ready_ = false;
  unsigned queued_ = 0;
};

}  // namespace

std::unique_ptr<IoRing> make_io_ring() {
  auto ring = std::make_unique<UringRing>();
  if (!ring->init(4)) return nullptr;
  return ring;
}
