// Process set-up on POSIX systems: standard streams, arguments, signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process.h"
#include "retry_posix.h"
#include "temp_registry.h"

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_hold_depth = 0;
sigset_t g_mask_before_hold;
bool g_handler_installed = false;
bool g_umask_known = false;
mode_t g_umask = 0;

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

extern "C" void remove_temps_and_die(int sig) {
  temp_remove_all();
  // Die by the same signal so the parent sees the usual status.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (retried([fd] { return fcntl(fd, F_GETFD); }) >= 0 || errno != EBADF) continue;
    // Read-only for output and write-only for input: any use then fails
    // with "Bad file descriptor" instead of going somewhere unseen.
    int got = retried([fd] { return open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY); });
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

void process_setup() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  process_umask();
}

unsigned long os_process_id() { return static_cast<unsigned long>(getpid()); }

unsigned process_umask() {
  if (!g_umask_known) {
    // Reading the mask means setting it; the tool has one thread, so
    // nothing runs in between.
    g_umask = umask(077);
    umask(g_umask);
    g_umask_known = true;
  }
  return static_cast<unsigned>(g_umask);
}

void install_cleanup_handler() {
  if (g_handler_installed) return;
  g_handler_installed = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temps_and_die;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void signals_hold() {
  if (g_hold_depth++ > 0) return;
  sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, &g_mask_before_hold);
}

void signals_release() {
  if (--g_hold_depth > 0) return;
  sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

void remove_file_for_cleanup(const char* path) {
  retried([path] { return unlink(path); });
}

namespace {

void write_error_now(const char* text, size_t n) {
  for (size_t at = 0; at < n;) {
    const ssize_t w = retried([&] { return write(2, text + at, n - at); });
    if (w <= 0) return;
    at += static_cast<size_t>(w);
  }
}

}  // namespace

void write_error_line_now(const char* text, size_t n) {
  write_error_now(text, n);
  write_error_now("\n", 1);
}

void exit_now(int status) { _exit(status); }
