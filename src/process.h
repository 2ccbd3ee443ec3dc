// What the process sets up before it does anything else: standard streams
// that no file can take the place of, arguments as UTF-8, signals that end
// it with a message or not in the middle of a commit, the cleanup of
// temporary files when a signal ends it after all, and an end with a
// message when memory runs out, at whatever moment.
#ifndef LUA_BUNDLE_PROCESS_H_
#define LUA_BUNDLE_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "outcome.h"

// Makes sure standard input, output and error are open before any file is,
// so that no file of the tool's can take their place. A closed one is opened
// on the null device in the mode that makes any use of it fail. False when
// that cannot be done.
bool ensure_standard_streams();

// The arguments after the program name, as UTF-8 byte strings.
std::vector<std::string> os_arguments(int argc, char** argv);

// Signals that would end the tool without a word are turned into failed
// calls: a closed pipe on standard output (SIGPIPE) and the file-size limit
// (SIGXFSZ) then give EPIPE and EFBIG, which are reported like any error.
void process_setup();

unsigned long os_process_id();

#ifndef _WIN32
// The file-creation mask, as read at start: the permission a new file gets.
unsigned process_umask();
#endif

// Installs, once, the handler that removes the registered temporary files
// when a cleanup signal ends the process, and then ends it by that signal.
void install_cleanup_handler();

// Holds back the cleanup while the registry changes and while the bundles
// are put in place, so that an interrupt cannot leave some bundles replaced
// and others removed. Holds nest.
void signals_hold();
void signals_release();

class SignalHold {
 public:
  SignalHold() { signals_hold(); }
  ~SignalHold() { signals_release(); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// Out of memory ends the process with "lua_bundle: out of memory" and a
// failure status, the registered temporary files removed, at any moment,
// never with an abort: from before the program's first static initializer
// (the C++ runtime's own included) to the end of main. A failed allocation
// ends it there and then, as nothing is yet there to unwind, unless an
// OutOfMemoryCaught lives: then the first failure throws std::bad_alloc,
// with a small block kept back since the start given up so that the stack
// can unwind, removing what the run made, to where it is caught. A failure
// with no room left to unwind in ends the process there and then as well.
class OutOfMemoryCaught {
 public:
  OutOfMemoryCaught();
  ~OutOfMemoryCaught();
  OutOfMemoryCaught(const OutOfMemoryCaught&) = delete;
  OutOfMemoryCaught& operator=(const OutOfMemoryCaught&) = delete;
};

// The status such an end gives: that of `outcome` from now on (a failed
// run until then; under --check and --locate, trouble).
void out_of_memory_outcome(Outcome outcome);

// What that end uses, as it may not allocate: one line on standard error
// as it is, with the system's line end, and the end of the process.
void write_error_line_now(const char* text, size_t n);
[[noreturn]] void exit_now(int status);

#endif  // LUA_BUNDLE_PROCESS_H_
