#include "test_util.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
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

// Paths in the tests are UTF-8, as the tool's are; on Windows a plain
// std::string would be taken in the ANSI code page.
fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("lua_bundle_test." + std::to_string(rng()));
    if (fs::create_directory(candidate)) {
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again, whatever a test did to the modes.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::path p = to_path(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(to_path(path), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(to_path(path), ec).type() != fs::file_type::not_found && !ec;
}

std::string section(const std::string& path, const std::string& script) {
  std::string s = "-- Start ";
  return s.append(path).append("\n\n").append(script).append("\n\n-- End\n\n");
}

std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(to_path(dir)))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  return found;
}

#ifndef _WIN32
std::string run_shell(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}
#endif

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    fs::file_status status = entry.symlink_status();
    std::string what = std::to_string(static_cast<int>(status.type())) + " " +
                       std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (fs::is_symlink(status))
      what += fs::read_symlink(entry.path()).generic_string();
    else if (fs::is_regular_file(status))
      what += read_file(entry.path().string());
    entries[fs::relative(entry.path(), dir).generic_string()] = what;
  }
  return entries;
}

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
  HANDLE in = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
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
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                      &startup, &process))
    throw std::runtime_error("cannot start the tool");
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

// A seccomp filter that refuses io_uring_setup, as container runtimes do.
bool refuse_io_uring() {
#if defined(__linux__) && defined(__NR_io_uring_setup)
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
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
  if (options.stdout_broken_pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  std::string in_path;
  if (!options.stdin_text.empty()) {
    in_path = *tool->capture / "in";
    write_file(in_path, options.stdin_text);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int out = options.stdout_broken_pipe
                  ? pipe_fds[1]
                  : open(tool->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.stdout_broken_pipe) close(pipe_fds[0]);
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
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
    if (options.deny_io_uring && !refuse_io_uring()) _exit(126);
    for (int fd : options.closed) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (options.stdout_broken_pipe) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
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
  tool.out_captured = options.stdout_path.empty() && !options.stdout_broken_pipe;
  spawn(dir, options, &tool);
  return tool;
}

RunResult finish_tool(RunningTool* tool) {
  RunResult result;
  wait_for(tool, &result);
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
