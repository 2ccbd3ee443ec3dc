// Where the tool's text goes: the echo, --locate's answers, the help, and
// the messages on standard error. Buffered, so that names are echoed in
// large blocks (one write per name would cost a system call each on a
// terminal or a pipe), and written by the tool itself, so that every failure
// has its reason and a non-blocking pipe is waited for, not failed.
#ifndef LUA_BUNDLE_OUTPUT_H_
#define LUA_BUNDLE_OUTPUT_H_

#include <string>
#include <string_view>

#include "file_io.h"

class Output {
 public:
  virtual ~Output() = default;
  // The bytes reach their file at a flush, or once the buffer is full.
  virtual bool write(std::string_view bytes, std::string* err) = 0;
  virtual bool flush(std::string* err) = 0;
};

class StreamOutput : public Output {
 public:
  static constexpr size_t kBuffer = size_t{64} * 1024;
  explicit StreamOutput(OsHandle handle) : handle_(handle) {}
  bool write(std::string_view bytes, std::string* err) override;
  bool flush(std::string* err) override;
  // Text (the default) follows the system's line ends; binary passes every
  // byte as it is.
  void set_binary(bool binary) { binary_ = binary; }

 private:
  OsHandle handle_;
  bool binary_ = false;
  std::string buffer_;
};

StreamOutput& standard_output();
StreamOutput& standard_error();

#endif  // LUA_BUNDLE_OUTPUT_H_
