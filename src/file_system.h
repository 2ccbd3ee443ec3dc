// The files a run reads and writes, behind one interface, so that tests can
// put a file system in its place that fails the k-th write, refuses a
// rename or changes a folder in the middle of a run. The base class is the
// real one: every call goes to file_io.h and staged_file.h.
#ifndef LUA_BUNDLE_FILE_SYSTEM_H_
#define LUA_BUNDLE_FILE_SYSTEM_H_

#include <string>

#include "file_io.h"
#include "staged_file.h"

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual bool open_read(const std::string& path, OsHandle* handle, std::string* err) {
    return os_open_read(path, handle, err);
  }
  virtual bool open_regular(const std::string& path, OsHandle* handle, std::string* err,
                            bool* missing) {
    return os_open_regular(path, handle, err, missing);
  }
  virtual bool file_info(OsHandle handle, FileInfo* info, std::string* err) {
    return os_file_info(handle, info, err);
  }
  virtual bool read(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err) {
    return os_read(handle, buf, n, got, err);
  }
  virtual bool write(OsHandle handle, const char* data, size_t n, std::string* err) {
    return os_write(handle, data, n, err);
  }
  virtual bool close(OsHandle handle, std::string* err) { return os_close(handle, err); }

  virtual bool stage_create(const std::string& path, StagedFile* file, std::string* err) {
    return ::stage_create(path, file, err);
  }
  virtual bool stage_close(StagedFile* file, std::string* err) { return ::stage_close(file, err); }
  virtual bool stage_ready(StagedFile* file, std::string* err) { return ::stage_ready(file, err); }
  virtual bool stage_commit(StagedFile* file, std::string* err) {
    return ::stage_commit(file, err);
  }
  virtual bool stage_settle(StagedFile* file, std::string* warning) {
    return ::stage_settle(file, warning);
  }
  virtual bool stage_restore(StagedFile* file, std::string* why) {
    return ::stage_restore(file, why);
  }
  virtual void stage_discard(StagedFile* file) { ::stage_discard(file); }

  // Reads until n bytes have come or the file ends: *got < n only at its end.
  bool read_full(OsHandle handle, char* buf, size_t n, size_t* got, std::string* err);
};

// The system's own files.
FileSystem& real_file_system();

#endif  // LUA_BUNDLE_FILE_SYSTEM_H_
