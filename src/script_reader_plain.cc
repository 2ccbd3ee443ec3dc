// Plain reads: each script opened, read and closed at its turn.
#include <algorithm>
#include <cstdint>

#include "aligned_read.h"
#include "script_reader.h"

namespace {

class PlainReader : public ScriptReader {
 public:
  explicit PlainReader(FileSystem& fs) : fs_(fs) {}

  size_t batch_size() const override { return 1; }

  void plan(const std::vector<std::string>& paths) override {
    paths_ = &paths;
    next_ = 0;
  }

  bool open(FileInfo* info, std::string* err) override {
    const std::string& path = (*paths_)[next_++];
    if (!fs_.open_read(path, &handle_, err)) return false;
    if (!fs_.file_info(handle_, info, err) || info->kind == FileInfo::Kind::kDirectory) {
      if (info->kind == FileInfo::Kind::kDirectory) *err = "Is a directory";
      std::string ignored;
      fs_.close(handle_, &ignored);
      handle_ = kNoHandle;
      return false;
    }
    // A regular file is read for the size it had when opened (a file that
    // grows meanwhile does not run on); anything else, and files that
    // report no size such as those under /proc, is read to its end.
    left_ = info->size > 0 ? static_cast<uint64_t>(info->size) : UINT64_MAX;
    offset_ = 0;
    return true;
  }

  void skip() override { ++next_; }

  bool read(char* buf, size_t n, size_t* got, std::string* err) override {
    *got = 0;
    if (left_ == 0) return true;
    n = static_cast<size_t>(std::min<uint64_t>(n, left_));
    auto plain = [this](char* into, size_t want, size_t* done, std::string* e) {
      return fs_.read(handle_, into, want, done, e);
    };
    if (!aligned_read(buf, n, offset_, &bounce_, plain, got, err)) return false;
    left_ -= *got;
    offset_ += *got;
    return true;
  }

  bool close(std::string* err) override {
    OsHandle handle = handle_;
    handle_ = kNoHandle;
    return handle == kNoHandle || fs_.close(handle, err);
  }

  ~PlainReader() override {
    std::string ignored;
    close(&ignored);
  }

 private:
  FileSystem& fs_;
  const std::vector<std::string>* paths_ = nullptr;
  size_t next_ = 0;
  OsHandle handle_ = kNoHandle;
  uint64_t left_ = 0;
  uint64_t offset_ = 0;
  PageBuffer bounce_;
};

}  // namespace

std::unique_ptr<ScriptReader> make_plain_reader(FileSystem& fs) {
  return std::make_unique<PlainReader>(fs);
}
