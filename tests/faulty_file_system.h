// The real file system, with faults put in on purpose: the k-th write or
// commit fails with the reason given, and something can be done to the
// folder just before a commit or a settle.
#ifndef LUA_BUNDLE_TESTS_FAULTY_FILE_SYSTEM_H_
#define LUA_BUNDLE_TESTS_FAULTY_FILE_SYSTEM_H_

#include <functional>
#include <string>

#include "file_system.h"

class FaultyFileSystem : public FileSystem {
 public:
  int fail_write = -1;   // counted from 0 over the run; -1: none
  int fail_commit = -1;  // likewise
  int fail_create = -1;  // the k-th stage_create
  std::string reason = "No space left on device";
  std::function<void(int commit)> before_commit;
  std::function<void(const StagedFile& file)> before_settle;

  int writes = 0;
  int commits = 0;
  int creates = 0;

  bool stage_create(const std::string& path, StagedFile* file, std::string* err) override {
    if (creates++ == fail_create) {
      *err = reason;
      return false;
    }
    return FileSystem::stage_create(path, file, err);
  }

  bool write(OsHandle handle, const char* data, size_t n, std::string* err) override {
    if (writes++ == fail_write) {
      *err = reason;
      return false;
    }
    return FileSystem::write(handle, data, n, err);
  }

  bool stage_commit(StagedFile* file, std::string* err) override {
    if (before_commit) before_commit(commits);
    if (commits++ == fail_commit) {
      *err = reason;
      return false;
    }
    return FileSystem::stage_commit(file, err);
  }

  bool stage_settle(StagedFile* file, std::string* warning) override {
    if (before_settle) before_settle(*file);
    return FileSystem::stage_settle(file, warning);
  }
};

#endif  // LUA_BUNDLE_TESTS_FAULTY_FILE_SYSTEM_H_
