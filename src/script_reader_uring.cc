// Read-ahead through io_uring: one submission opens the editions of eight
// names into fixed file slots and reads each to a point where its end is
// known or more is needed; the slots are closed with the next submission.
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>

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
// Room for most scripts in the first read; the second read, into the tail,
// then finds the end of the file.
constexpr size_t kHead = size_t{60} * 1024;
constexpr size_t kTail = size_t{4} * 1024;
constexpr unsigned kRingEntries = 128;
// Two sets of slots: a fetch opens into one while the other's closes run.
constexpr unsigned kSlots = 2 * kScripts;
constexpr uint64_t kCloseTag = UINT64_MAX;

// What was read ahead for one script: its first bytes, in up to two pieces,
// and whether the file is known to end after them.
struct AheadScript {
  int error = 0;  // the system's error number from opening or reading; 0: none
  const char* head = nullptr;
  size_t head_size = 0;
  const char* tail = nullptr;
  size_t tail_size = 0;
  bool complete = false;  // a read found the end of the file
};

class UringReader : public ScriptReader {
 public:
  UringReader() = default;
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;
  ~UringReader() override {
    if (ready_) io_uring_queue_exit(&ring_);
  }

  bool init() {
    io_uring_params params;
    std::memset(&params, 0, sizeof params);
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
    if (io_uring_queue_init_params(kRingEntries, &ring_, &params) < 0) {
      // Kernels before 6.0 know neither flag.
      std::memset(&params, 0, sizeof params);
      if (io_uring_queue_init_params(kRingEntries, &ring_, &params) < 0) return false;
    }
    ready_ = true;
    if (!(params.features & IORING_FEAT_RW_CUR_POS)) return false;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (probe == nullptr) return false;
    const bool ops = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    io_uring_free_probe(probe);
    if (!ops || io_uring_register_files_sparse(&ring_, kSlots) < 0) return false;
    // One worker of each kind, so that the run stays one thread's worth of
    // work; a cold cache otherwise starts dozens of them.
    unsigned workers[2] = {1, 1};
    io_uring_register_iowq_max_workers(&ring_, workers);
    buf_.allocate(kScripts * (kHead + kTail));
    return true;
  }

  size_t batch_size() const override { return kScripts; }

  void plan(const std::vector<std::string>& paths) override {
    fetched_ = fetch(paths, &fetch_err_);
    next_ = 0;
  }

  bool open(FileInfo* info, std::string* err) override {
    current_ = next_++;
    *info = FileInfo();
    if (!fetched_) {
      *err = fetch_err_;
      return false;
    }
    const AheadScript& script = scripts_[current_];
    if (script.error != 0) {
      *err = std::strerror(script.error);
      return false;
    }
    taken_ = 0;
    return true;
  }

  bool read(char* buf, size_t n, size_t* got, std::string* err) override {
    const AheadScript& script = scripts_[current_];
    const size_t ahead = script.head_size + script.tail_size;
    if (taken_ < ahead) {
      // The bytes already read, from the head and then the tail.
      const bool in_head = taken_ < script.head_size;
      const char* from = in_head ? script.head + taken_ : script.tail + (taken_ - script.head_size);
      const size_t have = in_head ? script.head_size - taken_ : ahead - taken_;
      *got = std::min(n, have);
      std::memcpy(buf, from, *got);
      taken_ += *got;
      return true;
    }
    *got = 0;
    if (script.complete) return true;
    auto ring_read = [this](char* into, size_t want, size_t* done, std::string* e) {
      return read_more(current_, into, want, done, e);
    };
    if (!aligned_read(buf, n, taken_, &bounce_, ring_read, got, err)) return false;
    taken_ += *got;
    return true;
  }

  bool close(std::string*) override { return true; }

 private:
  bool fetch(const std::vector<std::string>& paths, std::string* err) {
    unsigned pending = 0;
    for (size_t i = 0; i < open_count_; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(sqe, slot(open_set_, i));
      io_uring_sqe_set_data64(sqe, kCloseTag);
      ++pending;
    }
    open_set_ ^= 1;
    open_count_ = paths.size() < kScripts ? paths.size() : kScripts;
    for (size_t i = 0; i < open_count_; ++i) {
      char* head = buf_.data() + i * (kHead + kTail);
      const unsigned s = slot(open_set_, i);
      // Hard links keep the order open, read, read and run the reads even
      // after a short first one; an open that fails fails its reads too.
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_openat_direct(sqe, AT_FDCWD, paths[i].c_str(), O_RDONLY, 0, s);
      sqe->flags |= IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(sqe, tag(i, 0));
      sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, static_cast<int>(s), head, kHead, UINT64_MAX);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(sqe, tag(i, 1));
      sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, static_cast<int>(s), head + kHead, kTail, UINT64_MAX);
      sqe->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(sqe, tag(i, 2));
      pending += 3;
    }
    int results[kScripts][3];
    if (!complete(pending, &results[0][0], err)) return false;
    for (size_t i = 0; i < open_count_; ++i) {
      AheadScript& script = scripts_[i];
      script = AheadScript();
      const int opened = results[i][0], first = results[i][1], second = results[i][2];
      if (opened < 0 || first < 0 || second < 0) {
        script.error = opened < 0 ? -opened : first < 0 ? -first : -second;
        continue;
      }
      script.head = buf_.data() + i * (kHead + kTail);
      script.head_size = static_cast<size_t>(first);
      script.tail = script.head + kHead;
      script.tail_size = static_cast<size_t>(second);
      // Only a read that gives nothing marks the end: a short read does not.
      script.complete = second == 0;
    }
    return true;
  }

  // Reads on where script i's bytes so far end; *got is 0 only at its end.
  bool read_more(size_t i, char* buf, size_t n, size_t* got, std::string* err) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_read(sqe, static_cast<int>(slot(open_set_, i)), buf,
                       static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)), UINT64_MAX);
    sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, tag(i, 1));
    int results[kScripts][3];
    if (!complete(1, &results[0][0], err)) return false;
    const int r = results[i][1];
    if (r < 0) {
      *err = std::strerror(-r);
      return false;
    }
    *got = static_cast<size_t>(r);
    return true;
  }

  static unsigned slot(unsigned set, size_t i) {
    return set * static_cast<unsigned>(kScripts) + static_cast<unsigned>(i);
  }
  static uint64_t tag(size_t i, unsigned step) { return i * 3 + step; }  // three steps each

  // Submits what is queued and waits for `pending` completions, filling
  // results[script][step].
  bool complete(unsigned pending, int* results, std::string* err) {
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
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      if (data != kCloseTag) results[data] = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      --pending;
    }
    return true;
  }

  io_uring ring_;
  bool ready_ = false;
  PageBuffer buf_;
  AheadScript scripts_[kScripts];
  unsigned open_set_ = 0;
  size_t open_count_ = 0;
  bool fetched_ = false;
  std::string fetch_err_;  // why the last fetch failed as a whole
  size_t next_ = 0;        // the next script of the plan to open
  size_t current_ = 0;     // the script opened last
  uint64_t taken_ = 0;     // its bytes handed out so far
  PageBuffer bounce_;
};

}  // namespace

std::unique_ptr<ScriptReader> ScriptReader::create(FileSystem& fs) {
  // A file system put in for a test is read through, not around.
  if (&fs != &real_file_system()) return make_plain_reader(fs);
  auto uring = std::make_unique<UringReader>();
  if (!uring->init()) return make_plain_reader(fs);
  return uring;
}
