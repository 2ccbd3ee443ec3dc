#include "depfile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "editions.h"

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
#ifdef _WIN32
std::string client_spelling(const std::string& path) {
  std::string spelt = path;
  if (spelt.rfind("\\\\?\\UNC\\", 0) == 0)
    spelt = "\\\\" + spelt.substr(8);
  else if (spelt.rfind("\\\\?\\", 0) == 0)
    spelt = spelt.substr(4);
  for (char& c : spelt)
    if (c == '\\') c = '/';
  return spelt;
}
#else
const std::string& client_spelling(const std::string& path) { return path; }
#endif

// The bytes at which ninja ends a name: the control bytes, and these (ninja
// 1.11 also " & ' ?).
struct NinjaStops {
  bool at[256] = {};
  constexpr NinjaStops() {
    for (int c = 0; c < 0x20; ++c) at[c] = true;
    at[0x7f] = true;
    for (const char* c = "*;<>^`|\"&'?"; *c != 0; ++c) at[static_cast<unsigned char>(*c)] = true;
  }
};
constexpr NinjaStops kNinjaStops;

// The bytes that may need an escape in a depfile.
struct MakeEscapes {
  bool at[256] = {};
  constexpr MakeEscapes() {
    for (const char* c = " %$:#"; *c != 0; ++c) at[static_cast<unsigned char>(*c)] = true;
  }
};
constexpr MakeEscapes kMakeEscapes;

}  // namespace

std::string depfile_refusal(const std::string& path_as_given) {
  const auto& path = client_spelling(path_as_given);
  if (path.empty()) return "an empty name cannot be written in a depfile";
  // One look at each byte; the patterns after it are only looked for where
  // their bytes are there.
  bool brackets = false, backslash = false, paren = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (kNinjaStops.at[static_cast<unsigned char>(c)]) return cannot(byte_name(c), "ninja");
    if (c == '=') return cannot("an =", "make");  // a variable assignment there
    if (c == '\\' && i + 1 < path.size() && std::strchr("#:$", path[i + 1]) != nullptr)
      return cannot(std::string("a \\ before ").append(1, path[i + 1]), "both ninja and make");
    brackets = brackets || c == '[';
    backslash = backslash || c == '\\';
    paren = paren || c == '(';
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
  const size_t open = brackets ? path.find('[') : std::string::npos;
  if (open != std::string::npos && (path.find(']', open) != std::string::npos || backslash))
    return cannot("a [...] pattern", "make") + " (it matches other files there)";
  // "(m)" too: make's built-in rule "(%): %" makes it from a file m.
  if (last == ')' && paren)
    return cannot("a name ending in (...)", "make") + " (an archive member there)";
  if (is_make_special(path))
    return "\"" + path + "\" is a special target in a depfile that make reads";
  return std::string();
}

std::string depfile_escape(const std::string& path_as_given, bool target) {
  std::string out;
  append_depfile_escaped(path_as_given, target, &out);
  return out;
}

void append_depfile_escaped(const std::string& path_as_given, bool target, std::string* out_) {
  const auto& path = client_spelling(path_as_given);
  std::string& out = *out_;
  // Most paths need no escape.
  if (std::none_of(path.begin(), path.end(),
                   [](char c) { return kMakeEscapes.at[static_cast<unsigned char>(c)]; })) {
    out.append(path);
    return;
  }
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
}

bool DepfileWriter::start(const std::vector<std::string>& targets, std::string* err) {
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) text += ' ';
    text += depfile_escape(targets[i], true);
  }
  return write_(text + ":", err);
}

void DepfileWriter::write_prerequisite(const std::string& path, std::string* text) {
  text->append(seen_.size() == 1 && text->empty() ? " " : " \\\n  ");
  append_depfile_escaped(path, false, text);
}

bool DepfileWriter::add(const std::string& prerequisite, std::string* err) {
  if (!seen_.add(prerequisite)) return true;
  std::string text;
  write_prerequisite(prerequisite, &text);
  return write_(text, err);
}

bool DepfileWriter::add_editions(const std::string* paths, std::string* err) {
  for (size_t i = 1; i < kEditionCount; ++i) {
    // Only a path the run could not open breaks the rule: each is then
    // taken alone.
    if (paths[i].size() != paths[0].size() + kEditions[i].suffix.size() ||
        paths[i].compare(0, paths[0].size(), paths[0]) != 0) {
      for (size_t k = 0; k < kEditionCount; ++k)
        if (!add(paths[k], err)) return false;
      return true;
    }
  }
  std::string key(1, '\0');
  key.append(paths[0]);
  if (!seen_.add(key)) return true;
  std::string text;
  for (size_t i = 0; i < kEditionCount; ++i) write_prerequisite(paths[i], &text);
  return write_(text, err);
}

bool DepfileWriter::finish(std::string* err) {
  if (!write_("\n", err)) return false;
  // The first prerequisite, the list, gets no empty rule: a build without
  // it has nothing to run.
  std::string rules;
  auto rule = [&rules](const std::string& path) {
    rules.append("\n");
    append_depfile_escaped(path, true, &rules);
    rules.append(":\n");
  };
  for (size_t i = 1; i < seen_.size(); ++i) {
    const std::string_view key = seen_[i];
    if (key.empty() || key[0] != '\0') {
      rule(std::string(key));
    } else {
      for (const Edition& edition : kEditions)
        rule(std::string(key.substr(1)).append(edition.suffix));
    }
    if (rules.size() >= size_t{64} * 1024) {
      if (!write_(rules, err)) return false;
      rules.clear();
    }
  }
  return rules.empty() || write_(rules, err);
}
