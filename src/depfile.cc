#include "depfile.h"

#include <cctype>
#include <cstddef>

namespace {

// "C:" of a Windows path is read as it stands; make and ninja on Windows
// expect it so.
bool is_drive_colon(const std::string& path, size_t i) {
#ifdef _WIN32
  return i == 1 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
         (path.size() == 2 || path[2] == '/' || path[2] == '\\');
#else
  (void)path;
  (void)i;
  return false;
#endif
}

}  // namespace

std::string depfile_escape(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    switch (c) {
      case ' ':
      case '\t':
        for (size_t j = i; j > 0 && path[j - 1] == '\\'; --j) out += '\\';
        out += '\\';
        break;
      case '$':
        out += '$';
        break;
      case ':':
        if (is_drive_colon(path, i)) break;
        out += '\\';
        break;
      case '#':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string depfile_text(const std::vector<std::string>& targets,
                         const std::vector<std::string>& prerequisites) {
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) text += ' ';
    text += depfile_escape(targets[i]);
  }
  text += ':';
  for (size_t i = 0; i < prerequisites.size(); ++i) {
    text += i == 0 ? " " : " \\\n  ";
    text += depfile_escape(prerequisites[i]);
  }
  text += '\n';
  for (size_t i = 1; i < prerequisites.size(); ++i)
    text += '\n' + depfile_escape(prerequisites[i]) + ":\n";
  return text;
}
