/*
 * Holds one handle from open to close, left_ capping the bytes still to give and offset_ tracking
 * the position; open() overwrites the handle, so the last script must be closed first.
 */
#include "script_reader_plain.h"

#include <algorithm>

#include "aligned_read.h"

PlainReader::~PlainReader() {
  std::string ignored;
  close(&ignored);
}

bool PlainReader::open(const std::string& path, FileInfo* info, std::string* err) {
  if (!fs_.open(path, Access::kRead, &handle_, err)) {
    handle_ = kNoHandle;
    return false;
  }
  if (!fs_.info(handle_, info, err) || info->kind == FileInfo::Kind::kDirectory) {
    if (info->kind == FileInfo::Kind::kDirectory) *err = "Is a directory";
    // A failure to close goes to `ignored`, so *err keeps the first reason.
    std::string ignored;
    close(&ignored);
    return false;
  }
  // A file that grows meanwhile does not run on.
  left_ = info->size > 0 ? static_cast<uint64_t>(info->size) : UINT64_MAX;
  offset_ = 0;
  return true;
}

bool PlainReader::read(char* buf, size_t n, size_t* got, std::string* err) {
  *got = 0;
  if (left_ == 0) return true;
  // With 10 bytes left and n at 4096, 10 are asked for.
  n = static_cast<size_t>(std::min<uint64_t>(n, left_));
  auto plain = [this](char* into, size_t want, size_t* done, std::string* e) {
    return fs_.read(handle_, into, want, done, e);
  };
  if (!aligned_read(buf, n, offset_, &bounce_, plain, got, err)) return false;
  left_ -= *got;
  offset_ += *got;
  return true;
}

bool PlainReader::close(std::string* err) {
  const OsHandle handle = handle_;
  // Cleared first, so the destructor does not close it again, even after a failure.
  handle_ = kNoHandle;
  return handle == kNoHandle || fs_.close(handle, err);
}
