#include "name_list.h"

#include <algorithm>
#include <string_view>

#include "editions.h"
#include "list_lint.h"
#include "paths.h"

namespace {

// Names that cannot be paths, or that would break the start line of their
// section.
const char* name_fault(const std::string& name) {
  if (name.find('\0') != std::string::npos) return "name holds a zero byte";
  if (name.find('\n') != std::string::npos) return "name holds a line break";
  if (name.find('\r') != std::string::npos) return "name holds a carriage return";
  return nullptr;
}

}  // namespace

namespace {

// A list that is not here is most often a run in the wrong folder: the
// nearest folder above that holds one is named, and nothing is searched
// further.
std::string missing_list_hint(FileSystem& fs, const std::string& prefix) {
  std::string up;
  for (int level = 0; level < 16; ++level) {
    up += "../";
    FileInfo info;
    std::string ignored;
    if (fs.stat(shown_path(prefix, up + std::string(kListPath)), true, &info, &ignored) &&
        info.kind == FileInfo::Kind::kRegular)
      return " (run it in the folder that holds Lua/, or use -C " +
             normalize_path(spelled_from(prefix, up)) + ")";
  }
  return " (run it in the folder that holds Lua/, or use -C DIR)";
}

}  // namespace

bool NameList::load(FileSystem& fs, const std::string& prefix, std::string* err) {
  shown_ = shown_path(prefix, std::string(kListPath));
  FileFailure failure = FileFailure::kNone;
  if (load_whole_file(fs, shown_, &text_, err, &failure)) return true;
  *err = shown_ + ": " + *err;
  if (failure == FileFailure::kMissing) *err += missing_list_hint(fs, prefix);
  return false;
}

size_t NameList::line_of(size_t offset) {
  // Names come in text order, so the count only moves forward.
  const char* text = text_.data.get();
  line_ += static_cast<size_t>(std::count(text + counted_to_, text + offset, '\n'));
  counted_to_ = offset;
  return line_;
}

std::string NameList::place(size_t line) const { return shown_ + ":" + std::to_string(line); }

bool NameList::next(ListedName* out, std::string* err) {
  if (ended_) return false;
  size_t quote = 0;
  const NameScan scan = next_name(text_.data.get(), text_.size, &cursor_, &out->name, &quote);
  if (scan == NameScan::kEnd) {
    ended_ = true;
    return false;
  }
  out->line = line_of(quote);
  out->in_list = std::string_view(text_.data.get() + quote + 1, out->name.size());
  const char* fault = scan == NameScan::kUnterminated ? "unterminated name" : name_fault(out->name);
  if (fault != nullptr) {
    ended_ = true;
    // A list saved in a wide encoding has zero bytes in every name: that
    // is what to say.
    const std::string wide = wide_encoding(std::string_view(text_.data.get(), text_.size));
    *err = wide.empty() ? place(out->line) + ": " + fault
                        : shown_ + ": the list is " + wide + "; save it as UTF-8";
    return false;
  }
  ++names_;
  return true;
}

std::vector<std::string> NameList::lint() const {
  std::vector<std::string> warnings;
  for (const LintWarning& w : lint_list(std::string_view(text_.data.get(), text_.size)))
    warnings.push_back("warning: " + place(w.line) + ": " + w.text);
  return warnings;
}

std::string NameList::no_names_warning() const {
  std::string_view text(text_.data.get(), text_.size);
  std::string warning = "warning: " + shown_ + ": no names found";
  const std::string wide = wide_encoding(text);
  if (!wide.empty()) {
    warning += " (the list is " + wide + "; save it as UTF-8)";
  } else if (!text.empty() && text.back() == '}' && text.find('}') == text.size() - 1) {
    warning +=
        " (its only '}' is its last byte, which never ends the list: end the file with "
        "a line break)";
  } else if (text.find('"') == std::string_view::npos &&
             (text.find('\'') != std::string_view::npos ||
              text.find("[[") != std::string_view::npos ||
              text.find("[=") != std::string_view::npos)) {
    warning +=
        " (names must stand in double quotes; single-quoted and long-bracket strings "
        "are not read)";
  }
  return warning;
}
