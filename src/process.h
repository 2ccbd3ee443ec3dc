// What the process sets up before it does anything else: standard streams
// that no file can take the place of, arguments as UTF-8, signals that end
// it with a message or not in the middle of a commit, and the cleanup of
// temporary files when a signal ends it after all.
#ifndef LUA_BUNDLE_PROCESS_H_
#define LUA_BUNDLE_PROCESS_H_

#include <string>
#include <vector>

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

#endif  // LUA_BUNDLE_PROCESS_H_
