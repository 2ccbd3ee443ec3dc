// Process set-up on POSIX systems: standard streams, arguments, signals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"

bool ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Read-only for output and write-only for input: any use then fails
    // with "Bad file descriptor" instead of going somewhere unseen.
    int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got != fd) {
      if (got >= 0) close(got);
      return false;
    }
  }
  return true;
}

std::vector<std::string> os_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

void signals_hold() {
  sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void signals_release() {
  sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }
