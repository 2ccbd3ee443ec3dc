// The real file system, with faults put in on purpose: the k-th read,
// write, create or commit fails with the reason given, the ring fails its
// k-th read or refuses its k-th submission, and something can be done to
// the folder just before a commit or an unlink. Which file each read was
// of is kept, so that a test can tell what a fault must say.
#ifndef LUA_BUNDLE_TESTS_FAULTY_FILE_SYSTEM_H_
#define LUA_BUNDLE_TESTS_FAULTY_FILE_SYSTEM_H_

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_system.h"

class FaultyFileSystem : public SystemFileSystem {
 public:
  // Each counted from 0 over the run; -1: none.
  int fail_read = -1;
  int fail_write = -1;
  int fail_create = -1;        // of a temporary file
  int fail_commit = -1;        // the exchange, or the rename, that puts a file in place
  int fail_ring_read = -1;     // a read ahead through the ring
  int refuse_submission = -1;  // of the ring, after the ring's own first
  std::string reason = "No space left on device";
  std::function<void(int commit)> before_commit;
  std::function<void(const std::string& path)> before_unlink;
  // Opens of the paths it says yes to fail with "Permission denied".
  std::function<bool(const std::string& path)> refuse_open;

  int reads = 0;
  std::vector<std::string> read_paths;  // the file of each read, as it was opened
  int writes = 0;
  int creates = 0;
  int commits = 0;
  int ring_reads = 0;
  std::vector<std::string> ring_read_paths;  // in the order the ring finished them
  int submissions = 0;
  bool ring_made = false;

  bool open(const std::string& path, Access access, OsHandle* handle, std::string* err,
            FileFailure* failure = nullptr) override {
    if (refuse_open && refuse_open(path)) {
      *err = "Permission denied";
      if (failure != nullptr) *failure = FileFailure::kDenied;
      return false;
    }
    if (!SystemFileSystem::open(path, access, handle, err, failure)) return false;
    opened(*handle, path);
    return true;
  }

  bool close(OsHandle handle, std::string* err) override {
    closed(handle);
    return SystemFileSystem::close(handle, err);
  }

  bool read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) override {
    read_paths.push_back(path_of(handle));
    if (reads++ == fail_read) {
      *err = reason;
      return false;
    }
    return SystemFileSystem::read(handle, buf, n, got, err);
  }

  bool write(OsHandle handle, const char* data, size_t n, std::string* err) override {
    if (writes++ == fail_write) {
      *err = reason;
      return false;
    }
    return SystemFileSystem::write(handle, data, n, err);
  }

  bool create(const std::string& path, unsigned mode, OsHandle* handle, std::string* err,
              FileFailure* failure) override {
    if (is_temp(path) && creates++ == fail_create) {
      *err = reason;
      *failure = FileFailure::kOther;
      return false;
    }
    return SystemFileSystem::create(path, mode, handle, err, failure);
  }

  Exchange exchange(const std::string& a, const std::string& b, std::string* err) override {
    if (is_temp(a)) {
      last_exchange_ = {a, b};
      if (commit_fails(err)) return Exchange::kFailed;
    }
    return SystemFileSystem::exchange(a, b, err);
  }

  bool rename(const std::string& from, const std::string& to, std::string* err) override {
    // A commit that found no target to swap with renames: still one commit.
    const bool same_commit = last_exchange_ == std::make_pair(from, to);
    last_exchange_ = {};
    if (is_temp(from) && !same_commit && commit_fails(err)) return false;
    return SystemFileSystem::rename(from, to, err);
  }

  bool unlink(const std::string& path, std::string* err) override {
    if (before_unlink) before_unlink(path);
    return SystemFileSystem::unlink(path, err);
  }

  std::unique_ptr<IoRing> ring() override;

  // The file a handle was opened for, by name or by the ring.
  void opened(OsHandle handle, const std::string& path) { paths_[handle] = path; }
  void closed(OsHandle handle) { paths_.erase(handle); }
  std::string path_of(OsHandle handle) const {
    const auto found = paths_.find(handle);
    return found == paths_.end() ? std::string() : found->second;
  }

 private:
  static bool is_temp(const std::string& path) {
    return path.find("lua_bundle-") != std::string::npos && path.size() > 4 &&
           path.compare(path.size() - 4, 4, ".tmp") == 0;
  }
  bool commit_fails(std::string* err) {
    if (before_commit) before_commit(commits);
    if (commits++ != fail_commit) return false;
    *err = reason;
    return true;
  }

  std::pair<std::string, std::string> last_exchange_;
  std::map<OsHandle, std::string> paths_;
};

// The system's ring, with its faults.
class FaultyRing : public IoRing {
 public:
  FaultyRing(std::unique_ptr<IoRing> real, FaultyFileSystem* fs)
      : real_(std::move(real)), fs_(fs) {}
  bool queue_open(const std::string& path, bool no_wait, uint64_t tag) override {
    opens_[tag] = path;
    return real_->queue_open(path, no_wait, tag);
  }
  bool queue_read(OsHandle handle, char* buf, size_t n, uint64_t tag) override {
    reads_[tag] = fs_->path_of(handle);
    return real_->queue_read(handle, buf, n, tag);
  }
  bool queue_close(OsHandle handle, uint64_t tag) override {
    fs_->closed(handle);
    return real_->queue_close(handle, tag);
  }
  bool complete(std::vector<Done>* done, std::string* err) override {
    if (fs_->submissions++ == fs_->refuse_submission) {
      // Refused as a whole: nothing queued is done. The real ring is left
      // with the requests, which a refusing kernel would not have taken
      // either; it is not used again.
      *err = "Operation not permitted";
      opens_.clear();
      reads_.clear();
      return false;
    }
    if (!real_->complete(done, err)) return false;
    for (Done& d : *done) {
      if (const auto open = opens_.find(d.tag); open != opens_.end() && d.error == 0)
        fs_->opened(d.handle, open->second);
      const auto read = reads_.find(d.tag);
      if (read == reads_.end()) continue;
      fs_->ring_read_paths.push_back(read->second);
      if (fs_->ring_reads++ == fs_->fail_ring_read) {
        d.error = EIO;
        d.bytes = 0;
      }
    }
    opens_.clear();
    reads_.clear();
    return true;
  }

 private:
  std::unique_ptr<IoRing> real_;
  FaultyFileSystem* fs_;
  // What this submission opens and reads, by tag.
  std::map<uint64_t, std::string> opens_;
  std::map<uint64_t, std::string> reads_;
};

inline std::unique_ptr<IoRing> FaultyFileSystem::ring() {
  std::unique_ptr<IoRing> real = SystemFileSystem::ring();
  if (real == nullptr) return nullptr;
  ring_made = true;
  return std::make_unique<FaultyRing>(std::move(real), this);
}

#endif  // LUA_BUNDLE_TESTS_FAULTY_FILE_SYSTEM_H_
