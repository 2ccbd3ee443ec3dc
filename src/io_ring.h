// Opens and reads queued for the kernel to do together, with one system
// call for a whole batch (io_uring on Linux). The script reader reads a
// plan's scripts ahead through it; where the system or the build has no
// ring, or refuses one, the tool reads each file plainly instead.
#ifndef LUA_BUNDLE_IO_RING_H_
#define LUA_BUNDLE_IO_RING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_io.h"

class IoRing {
 public:
  // One finished request: an open gives `handle`, a read `bytes`; `error`
  // is the system's error number, 0 when it went well.
  struct Done {
    uint64_t tag = 0;
    int error = 0;
    OsHandle handle = kNoHandle;
    size_t bytes = 0;
  };

  // As many requests as may wait to be submitted at once.
  static constexpr unsigned kEntries = 128;

  virtual ~IoRing() = default;

  // Each queues one request, tagged for its completion; false when the
  // queue is full, which the caller must avoid (kEntries).
  // Opens an existing file for reading; without waiting for a FIFO's
  // writer when `no_wait`.
  virtual bool queue_open(const std::string& path, bool no_wait, uint64_t tag) = 0;
  // Reads from the file's current position, and moves it on.
  virtual bool queue_read(OsHandle handle, char* buf, size_t n, uint64_t tag) = 0;
  virtual bool queue_close(OsHandle handle, uint64_t tag) = 0;

  // Submits what is queued and waits until all of it is done; *done gets a
  // completion for every request. False, with the reason, when the
  // submission itself fails.
  virtual bool complete(std::vector<Done>* done, std::string* err) = 0;
};

// The system's ring, null where there is none or it is refused (old
// kernels, seccomp filters of container runtimes), also on its first
// submission.
std::unique_ptr<IoRing> make_io_ring();

#endif  // LUA_BUNDLE_IO_RING_H_
