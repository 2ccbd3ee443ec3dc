#include "run_tool.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct PipeReader {
  std::thread thread;
  std::string text;
};

[[maybe_unused]] fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

namespace {

// LUA_BUNDLE_TEST_WRAPPER runs the tool under another program, such as
// "valgrind --error-exitcode=99 -q".
std::vector<std::string> command_words() {
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("LUA_BUNDLE_TEST_WRAPPER")) {
    std::istringstream split(wrapper);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(LUA_BUNDLE_EXE);
  return words;
}

}  // namespace

// The platform's half of a run: start the process with its outputs in the
// files named by `tool`, and wait for its status.
void spawn(const std::string& dir, const RunOptions& options, RunningTool* tool);
void wait_for(RunningTool* tool, RunResult* result);

#ifdef _WIN32

namespace {

// Standard output and error are in text mode on Windows: every line must end
// in CR LF, which is turned into LF here. A bare LF is marked, so that it
// fails the comparison.
std::string console_lines(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += "<bare LF>";
    lines += text[i];
  }
  return lines;
}

HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(to_path(path).wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void spawn(const std::string& dir, const RunOptions& options, RunningTool* tool) {
  HANDLE out = inheritable_file(tool->out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable_file(tool->err_path, GENERIC_WRITE, CREATE_ALWAYS);
  std::string in_path = options.stdin_path.empty() ? "NUL" : options.stdin_path;
  if (!options.stdin_text.empty()) {
    in_path = *tool->capture / "in";
    write_file(in_path, options.stdin_text);
  }
  HANDLE in = inheritable_file(in_path, GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring command;
  // The program's path in the system's spelling; the arguments as they are.
  for (const std::string& word : command_words())
    command += L"\"" + to_path(word).make_preferred().wstring() + L"\" ";
  for (const std::string& arg : options.args) command += L"\"" + to_path(arg).wstring() + L"\" ";
  PROCESS_INFORMATION process = {};
  std::wstring cwd = to_path(dir).make_preferred().wstring();
  // Wine, on a loaded machine, now and then fails to start a process that
  // starts the next time: a few tries, then the system's code.
  bool started = false;
  DWORD code = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.c_str(), &startup, &process) != 0;
    if (!started) code = GetLastError();
  }
  if (!started) throw std::runtime_error("cannot start the tool: error " + std::to_string(code));
  CloseHandle(process.hThread);
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  tool->process = process.hProcess;
}

void wait_for(RunningTool* tool, RunResult* result) {
  HANDLE process = static_cast<HANDLE>(tool->process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  result->exit_code = static_cast<int>(code);
}

#else

namespace {

std::string console_lines(const std::string& text) { return text; }

// A seccomp filter that refuses io_uring_setup, or io_uring_enter, as
// container runtimes do.
bool refuse_io_uring(RunOptions::Refuse what) {
#if defined(__linux__) && defined(__NR_io_uring_setup)
  const unsigned call =
      what == RunOptions::Refuse::kSetup ? __NR_io_uring_setup : __NR_io_uring_enter;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return true;
#endif
}

}  // namespace

void spawn(const std::string& dir, const RunOptions& options, RunningTool* tool) {
  std::vector<std::string> words = command_words();
  words.insert(words.end(), options.args.begin(), options.args.end());
  if (options.user >= 0) {
    const std::string id = std::to_string(options.user);
    words.insert(words.begin(),
                 {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  const bool piped = options.stdout_broken_pipe || options.stdout_nonblocking_pipe;
  if (piped && pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  // Closed before the tool starts, not after: a reader still open for a
  // moment would take an early write, and the pipe would not be broken.
  if (options.stdout_broken_pipe) {
    close(pipe_fds[0]);
    pipe_fds[0] = -1;
  }
  if (options.stdout_nonblocking_pipe)
    fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
  std::string in_path = options.stdin_path;
  if (!options.stdin_text.empty()) {
    in_path = *tool->capture / "in";
    write_file(in_path, options.stdin_text);
  }
#ifdef __GLIBC__
  // A child's peak resident memory starts from what this process holds when
  // it forks, as its pages stay counted in the child until the exec: what
  // the test has freed goes back to the system first, so that a run's peak
  // is the tool's own and not the heap of the test that made its input.
  malloc_trim(0);
#endif
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int out =
        piped ? pipe_fds[1] : open(tool->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    int err = options.stderr_to_stdout
                  ? out
                  : open(tool->err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open(in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    for (int fd : {in, out, err})
      if (fd > 2) close(fd);
    // Whatever the test runner ignores, the tool starts as from a shell.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    umask(static_cast<mode_t>(options.umask));
    signal(SIGXFSZ, SIG_DFL);
    for (auto [resource, bytes] : {std::pair{RLIMIT_FSIZE, options.file_size_limit},
                                   std::pair{RLIMIT_AS, options.address_space_limit}}) {
      if (bytes < 0) continue;
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
      setrlimit(resource, &limit);
    }
    if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
    if (options.refuse_io_uring != RunOptions::Refuse::kNothing &&
        !refuse_io_uring(options.refuse_io_uring))
      _exit(126);
    for (int fd : options.closed) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (piped) close(pipe_fds[1]);
  if (options.stdout_nonblocking_pipe) {
    // A slow reader: the pipe's buffer fills again and again.
    auto* reader = new PipeReader;
    const int from = pipe_fds[0];
    reader->thread = std::thread([from, reader] {
      char buf[4096];
      for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;) {
        reader->text.append(buf, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(from);
    });
    tool->reader = reader;
  }
  tool->pid = pid;
  tool->timeout_seconds = options.timeout_seconds;
}

void wait_for(RunningTool* tool, RunResult* result) {
  int status = 0;
  struct rusage usage;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(tool->timeout_seconds);
  for (;;) {
    pid_t got = wait4(tool->pid, &status, WNOHANG, &usage);
    if (got == tool->pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4");
    if (!result->timed_out && std::chrono::steady_clock::now() > deadline) {
      result->timed_out = true;
      kill(tool->pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result->exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
  result->peak_kib = usage.ru_maxrss;
}

#endif

RunningTool start_tool(const std::string& dir, const RunOptions& options) {
  RunningTool tool;
  tool.capture = new TempDir;
  tool.out_path = options.stdout_path.empty() ? *tool.capture / "out" : options.stdout_path;
  tool.err_path = *tool.capture / "err";
  tool.out_captured = options.stdout_path.empty() && !options.stdout_broken_pipe &&
                      !options.stdout_nonblocking_pipe;
  spawn(dir, options, &tool);
  return tool;
}

RunResult finish_tool(RunningTool* tool) {
  RunResult result;
  wait_for(tool, &result);
  if (tool->reader != nullptr) {
    auto* reader = static_cast<PipeReader*>(tool->reader);
    reader->thread.join();
    result.out = reader->text;
    delete reader;
    tool->reader = nullptr;
  }
  if (tool->out_captured) result.out = console_lines(read_file(tool->out_path));
  if (exists(tool->err_path)) result.err = console_lines(read_file(tool->err_path));
  delete tool->capture;
  tool->capture = nullptr;
  return result;
}

RunResult run_tool(const std::string& dir, const RunOptions& options) {
  RunningTool tool = start_tool(dir, options);
  return finish_tool(&tool);
}
