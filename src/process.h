// What the process sets up before it does anything else: standard streams
// that no file can take the place of, arguments as UTF-8, and the signals
// that must not end it silently or in the middle of a commit.
#ifndef LUA_BUNDLE_PROCESS_H_
#define LUA_BUNDLE_PROCESS_H_

#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

// Makes sure standard input, output and error are open before any file is,
// so that no file of the tool's can take their place. A closed one is opened
// on the null device in the mode that makes any use of it fail. False when
// that cannot be done.
bool ensure_standard_streams();

// The arguments after the program name, as UTF-8 byte strings.
std::vector<std::string> os_arguments(int argc, char** argv);

// Holds back the cleanup signals while the bundles are put in place, so that
// an interrupt cannot leave some bundles replaced and others removed.
void signals_hold();
void signals_release();

// Standard output that cannot be written must be reported, not die silently.
void ignore_broken_pipe();

#ifndef _WIN32
// The signals after which the temporary files are removed.
inline constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t cleanup_signal_set();
#endif

#endif  // LUA_BUNDLE_PROCESS_H_
