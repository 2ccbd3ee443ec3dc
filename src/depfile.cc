#include "depfile.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

std::string byte_name(char c) {
  if (c == '\t') return "a tab";
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "a control byte";
  std::string name = "a ";
  name += c;
  return name;
}

std::string cannot(const std::string& what, const std::string& client) {
  const bool both = client.find(" and ") != std::string::npos;
  return what + " cannot be written in a depfile that " + client + (both ? " read" : " reads");
}

// Names GNU make takes as special targets (.PHONY, .SECONDARY, ...) or as
// suffix rules of its built-in suffixes (.c, .c.o): as an empty rule, each
// changes the whole build.
bool is_make_special(const std::string& path) {
  if (path.size() < 2 || path[0] != '.' || path.find('/') != std::string::npos) return false;
  bool special = true;
  for (size_t i = 1; i < path.size(); ++i)
    special = special && (std::isupper(static_cast<unsigned char>(path[i])) || path[i] == '_');
  if (special) return true;
  static const char* const kSuffixes[] = {
      "out", "a",   "ln",      "o",    "c",      "cc", "C",  "cpp", "p",   "f",   "F", "m",
      "r",   "y",   "l",       "ym",   "yl",     "s",  "S",  "mod", "sym", "def", "h", "info",
      "dvi", "tex", "texinfo", "texi", "txinfo", "w",  "ch", "web", "sh",  "elc", "el"};
  auto is_suffix = [](const std::string& part) {
    for (const char* suffix : kSuffixes)
      if (part == suffix) return true;
    return false;
  };
  const size_t second = path.find('.', 1);
  if (second == std::string::npos) return is_suffix(path.substr(1));
  return is_suffix(path.substr(1, second - 1)) && is_suffix(path.substr(second + 1));
}

#ifdef _WIN32
// "C:" of a Windows path is read as it stands; make and ninja on Windows
// expect it so.
bool is_drive_colon(const std::string& path, size_t i) {
  return i == 1 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
         (path.size() == 2 || path[2] == '/');
}
#else
bool is_drive_colon(const std::string&, size_t) { return false; }
#endif

// On Windows both clients take '/' where the system has '\\', and the
// long-path prefix means nothing to them.
std::string client_spelling(const std::string& path) {
#ifdef _WIN32
  std::string spelt = path;
  if (spelt.rfind("\\\\?\\UNC\\", 0) == 0)
    spelt = "\\\\" + spelt.substr(8);
  else if (spelt.rfind("\\\\?\\", 0) == 0)
    spelt = spelt.substr(4);
  for (char& c : spelt)
    if (c == '\\') c = '/';
  return spelt;
#else
  return path;
#endif
}

}  // namespace

std::string depfile_refusal(const std::string& path_as_given) {
  const std::string path = client_spelling(path_as_given);
  if (path.empty()) return "an empty name cannot be written in a depfile";
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const auto byte = static_cast<unsigned char>(c);
    // ninja ends a name at these; ninja 1.11 also at " & ' ?.
    if (byte < 0x20 || byte == 0x7f || std::strchr("*;<>^`|\"&'?", c) != nullptr)
      return cannot(byte_name(c), "ninja");
    if (c == '=') return cannot("an =", "make");  // a variable assignment there
    if (c == '\\' && i + 1 < path.size() && std::strchr("#:$", path[i + 1]) != nullptr)
      return cannot(std::string("a \\ before ").append(1, path[i + 1]), "both ninja and make");
  }
  const char last = path.back();
  if (last == '\\' || (last == ':' && !is_drive_colon(path, path.size() - 1)))
    return cannot(std::string("a name ending in ").append(1, last), "ninja");
  if (last == ' ') return cannot("a name ending in a space", "make");
  size_t start = 0;
  while (path.compare(start, 2, "./") == 0) {
    start += 2;
    while (start < path.size() && path[start] == '/') ++start;
  }
  if (path[start] == '~') return cannot("a leading ~", "make") + " (a home folder there)";
  const size_t open = path.find('[');
  if (open != std::string::npos &&
      (path.find(']', open) != std::string::npos || path.find('\\') != std::string::npos))
    return cannot("a [...] pattern", "make") + " (it matches other files there)";
  // "(m)" too: make's built-in rule "(%): %" makes it from a file m.
  const size_t paren = path.find('(');
  if (last == ')' && paren != std::string::npos)
    return cannot("a name ending in (...)", "make") + " (an archive member there)";
  if (is_make_special(path))
    return "\"" + path + "\" is a special target in a depfile that make reads";
  return std::string();
}

std::string depfile_escape(const std::string& path_as_given, bool target) {
  const std::string path = client_spelling(path_as_given);
  std::string out;
  out.reserve(path.size() + 8);
  size_t run = 0;  // backslashes just copied
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    switch (c) {
      case ' ':
        out.append(run + 1, '\\');
        break;
      case '%':
        if (target) out.append(run + 1, '\\');
        break;
      case '$':
        out += '$';
        break;
      case ':':
        if (!is_drive_colon(path, i)) out += '\\';
        break;
      case '#':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
    run = c == '\\' ? run + 1 : 0;
  }
  return out;
}

bool DepfileWriter::start(const std::vector<std::string>& targets, std::string* err) {
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) text += ' ';
    text += depfile_escape(targets[i], true);
  }
  return write_(text + ":", err);
}

bool DepfileWriter::add(const std::string& prerequisite, std::string* err) {
  if (!prerequisites_.add(prerequisite)) return true;
  std::string text = prerequisites_.size() == 1 ? " " : " \\\n  ";
  text.append(depfile_escape(prerequisite, false));
  return write_(text, err);
}

bool DepfileWriter::finish(std::string* err) {
  if (!write_("\n", err)) return false;
  // The first prerequisite, the list, gets no empty rule: a build without
  // it has nothing to run.
  for (size_t i = 1; i < prerequisites_.size(); ++i) {
    std::string rule = "\n";
    rule.append(depfile_escape(std::string(prerequisites_[i]), true)).append(":\n");
    if (!write_(rule, err)) return false;
  }
  return true;
}

std::string depfile_text(const std::vector<std::string>& targets,
                         const std::vector<std::string>& prerequisites) {
  std::string text;
  DepfileWriter writer([&text](std::string_view more, std::string*) {
    text.append(more);
    return true;
  });
  std::string ignored;
  writer.start(targets, &ignored);
  for (const std::string& prerequisite : prerequisites) writer.add(prerequisite, &ignored);
  writer.finish(&ignored);
  return text;
}
