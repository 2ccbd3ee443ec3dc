// Opens and reads the editions of the next few names ahead, in list order,
// all in one request to the kernel (io_uring on Linux). Where the system has
// no io_uring, refuses it, or the build leaves it out, there is no read-ahead
// and each script is read as its turn comes.
#ifndef LUA_BUNDLE_READ_AHEAD_H_
#define LUA_BUNDLE_READ_AHEAD_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

class ReadAhead {
 public:
  // Null when there is no read-ahead to be had; nothing is said about it.
  static std::unique_ptr<ReadAhead> start();
  virtual ~ReadAhead() = default;

  // How many names' editions one fetch should take.
  virtual size_t names_per_fetch() const = 0;
  // Opens every path and reads its first bytes; every earlier fetch's
  // scripts are closed. False only when the kernel fails the request as a
  // whole, with the reason in *err.
  virtual bool fetch(const std::vector<std::string>& paths, std::string* err) = 0;
  virtual const AheadScript& script(size_t i) const = 0;
  // Reads on where script i's bytes so far end; *got is 0 only at its end.
  virtual bool read_more(size_t i, char* buf, size_t n, size_t* got, std::string* err) = 0;
};

#endif  // LUA_BUNDLE_READ_AHEAD_H_
