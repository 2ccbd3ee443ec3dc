#include "output.h"

bool StreamOutput::write(std::string_view bytes, std::string* err) {
  if (buffer_.size() + bytes.size() > kBuffer && !flush(err)) return false;
  if (bytes.size() >= kBuffer)
    return os_write_stream(handle_, bytes.data(), bytes.size(), !binary_, err);
  buffer_.append(bytes);
  return true;
}

bool StreamOutput::flush(std::string* err) {
  if (buffer_.empty()) return true;
  const bool ok = os_write_stream(handle_, buffer_.data(), buffer_.size(), !binary_, err);
  // What could not be written is dropped: a stream that failed once is
  // reported, and the run ends.
  buffer_.clear();
  return ok;
}

StreamOutput& standard_output() {
  static StreamOutput out(os_standard_handle(1));
  return out;
}

StreamOutput& standard_error() {
  static StreamOutput err(os_standard_handle(2));
  return err;
}
