// Every file a run reads or writes goes through one interface of
// primitives, so that a test can put a file system in its place that fails
// the k-th read or write, refuses a rename, or changes a folder in the
// middle of a run. Staged files, the script readers, the list, the frame
// reader, --locate and the source maps all sit on top of it. The real one
// (real_file_system) hands each call to the system (file_io.h).
#ifndef LUA_BUNDLE_FILE_SYSTEM_H_
#define LUA_BUNDLE_FILE_SYSTEM_H_

#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "io_ring.h"

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Names.
  virtual bool open(const std::string& path, Access access, OsHandle* handle, std::string* err,
                    FileFailure* failure = nullptr) = 0;
  virtual bool create(const std::string& path, unsigned mode, OsHandle* handle, std::string* err,
                      FileFailure* failure) = 0;
  virtual bool stat(const std::string& path, bool follow, FileInfo* info, std::string* err,
                    FileFailure* failure = nullptr) = 0;
  virtual bool final_path(const std::string& path, std::string* out, std::string* err) = 0;
  virtual bool rename(const std::string& from, const std::string& to, std::string* err) = 0;
  virtual Exchange exchange(const std::string& a, const std::string& b, std::string* err) = 0;
  virtual bool unlink(const std::string& path, std::string* err) = 0;
  virtual bool list(const std::string& dir, std::vector<DirEntry>* entries, std::string* err) = 0;
  virtual bool current_dir(std::string* out, std::string* err) = 0;
  virtual bool may_write(const std::string& path, std::string* err) = 0;
  virtual bool ready_to_replace(const std::string& path, std::string* err) = 0;
  virtual std::string staging_dir() = 0;

  // Open files.
  virtual bool read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) = 0;
  virtual bool write(OsHandle handle, const char* data, size_t n, std::string* err) = 0;
  virtual bool close(OsHandle handle, std::string* err) = 0;
  virtual bool wait_for_writer(OsHandle handle, std::string* err) = 0;
  virtual bool copy(OsHandle from, uint64_t from_offset, OsHandle to, uint64_t n,
                    std::string* err) = 0;
  virtual bool info(OsHandle handle, FileInfo* info, std::string* err) = 0;
  virtual bool set_mode(OsHandle handle, unsigned mode, std::string* err) = 0;
  virtual Reserve reserve(OsHandle handle, uint64_t size, std::string* err) = 0;
  virtual bool truncate(OsHandle handle, uint64_t size, std::string* err) = 0;
  virtual bool lock(OsHandle handle, std::string* err) = 0;
  virtual bool copy_metadata(const std::string& old_path, const FileInfo& old, OsHandle to) = 0;
  virtual bool is_running_program(const FileInfo& info) = 0;

  // A ring for reading many files ahead at once (io_uring); null where the
  // system or the build has none, or refuses it.
  virtual std::unique_ptr<IoRing> ring() = 0;

  // Reads until n bytes have come or the file ends: *got < n only at its end.
  bool read_full(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err);
};

// The system's own files.
class SystemFileSystem : public FileSystem {
 public:
  bool open(const std::string& path, Access access, OsHandle* handle, std::string* err,
            FileFailure* failure = nullptr) override {
    return os_open(path, access, handle, err, failure);
  }
  bool create(const std::string& path, unsigned mode, OsHandle* handle, std::string* err,
              FileFailure* failure) override {
    return os_create(path, mode, handle, err, failure);
  }
  bool stat(const std::string& path, bool follow, FileInfo* info, std::string* err,
            FileFailure* failure = nullptr) override {
    return os_stat(path, follow, info, err, failure);
  }
  bool final_path(const std::string& path, std::string* out, std::string* err) override {
    return os_final_path(path, out, err);
  }
  bool rename(const std::string& from, const std::string& to, std::string* err) override {
    return os_rename(from, to, err);
  }
  Exchange exchange(const std::string& a, const std::string& b, std::string* err) override {
    return os_exchange(a, b, err);
  }
  bool unlink(const std::string& path, std::string* err) override { return os_unlink(path, err); }
  bool list(const std::string& dir, std::vector<DirEntry>* entries, std::string* err) override {
    return os_list_dir(dir, entries, err);
  }
  bool current_dir(std::string* out, std::string* err) override { return os_current_dir(out, err); }
  bool may_write(const std::string& path, std::string* err) override {
    return os_may_write(path, err);
  }
  bool ready_to_replace(const std::string& path, std::string* err) override {
    return os_ready_to_replace(path, err);
  }
  std::string staging_dir() override { return os_staging_dir(); }

  bool read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) override {
    return os_read(handle, buf, n, got, err);
  }
  bool write(OsHandle handle, const char* data, size_t n, std::string* err) override {
    return os_write(handle, data, n, err);
  }
  bool close(OsHandle handle, std::string* err) override { return os_close(handle, err); }
  bool wait_for_writer(OsHandle handle, std::string* err) override {
    return os_wait_for_writer(handle, err);
  }
  bool copy(OsHandle from, uint64_t from_offset, OsHandle to, uint64_t n,
            std::string* err) override {
    return os_copy(from, from_offset, to, n, err);
  }
  bool info(OsHandle handle, FileInfo* info, std::string* err) override {
    return os_info(handle, info, err);
  }
  bool set_mode(OsHandle handle, unsigned mode, std::string* err) override {
    return os_set_mode(handle, mode, err);
  }
  Reserve reserve(OsHandle handle, uint64_t size, std::string* err) override {
    return os_reserve(handle, size, err);
  }
  bool truncate(OsHandle handle, uint64_t size, std::string* err) override {
    return os_truncate(handle, size, err);
  }
  bool lock(OsHandle handle, std::string* err) override { return os_lock(handle, err); }
  bool copy_metadata(const std::string& old_path, const FileInfo& old, OsHandle to) override {
    return os_copy_metadata(old_path, old, to);
  }
  bool is_running_program(const FileInfo& info) override { return os_is_running_program(info); }

  std::unique_ptr<IoRing> ring() override { return make_io_ring(); }
};

SystemFileSystem& real_file_system();

#endif  // LUA_BUNDLE_FILE_SYSTEM_H_
