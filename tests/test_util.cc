#include "test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lua_bundle_test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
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
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    std::string path = it->path().string();
    lstat(path.c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode))
      what += fs::read_symlink(path).string();
    else if (S_ISREG(st.st_mode))
      what += read_file(path);
    entries[fs::relative(path, dir).string()] = what;
  }
  return entries;
}

RunningTool start_tool(const std::string& dir, const RunOptions& options) {
  RunningTool tool;
  tool.capture = new TempDir;
  tool.out_path = options.stdout_path.empty() ? *tool.capture / "out" : options.stdout_path;
  tool.err_path = *tool.capture / "err";
  tool.out_captured = options.stdout_path.empty() && !options.stdout_broken_pipe;
  int pipe_fds[2] = {-1, -1};
  if (options.stdout_broken_pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int out = options.stdout_broken_pipe
                  ? pipe_fds[1]
                  : open(tool.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.stdout_broken_pipe) close(pipe_fds[0]);
    int err = open(tool.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    // Whatever the test runner ignores, the tool starts as from a shell.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // LUA_BUNDLE_TEST_WRAPPER runs the tool under another program, such as
    // "valgrind --error-exitcode=99 -q".
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("LUA_BUNDLE_TEST_WRAPPER")) {
      std::istringstream split(wrapper);
      for (std::string word; split >> word;) words.push_back(word);
    }
    words.push_back(LUA_BUNDLE_EXE);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (options.stdout_broken_pipe) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  tool.pid = pid;
  return tool;
}

RunResult finish_tool(RunningTool* tool) {
  RunResult result;
  int status = 0;
  while (waitpid(tool->pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (tool->out_captured) result.out = read_file(tool->out_path);
  result.err = read_file(tool->err_path);
  delete tool->capture;
  tool->capture = nullptr;
  return result;
}

RunResult run_tool(const std::string& dir, const RunOptions& options) {
  RunningTool tool = start_tool(dir, options);
  return finish_tool(&tool);
}
