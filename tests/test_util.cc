#include "test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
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

std::vector<std::string> temp_files_below(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(to_path(dir)))
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  return found;
}

std::string without_pids(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(lua_bundle-\d+-)"), "lua_bundle-<pid>-");
}

#ifndef _WIN32
bool have(const std::string& program) {
  return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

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
    entries[entry.path().lexically_relative(dir).generic_string()] = what;
  }
  return entries;
}

CurrentDir::CurrentDir(const std::string& dir) : before_(fs::current_path().string()) {
  fs::current_path(to_path(dir));
}

CurrentDir::~CurrentDir() {
  std::error_code ec;
  fs::current_path(before_, ec);
}
