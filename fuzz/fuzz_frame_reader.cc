// Builds a bundle from arbitrary scripts, as the tool writes one in each
// --wrap mode, and reads it back: it must always be read, its sections must
// follow one another, and where no script holds an end line of its own,
// exactly the scripts written must come back, wrapped as written, each with
// the lines Lua counts in it alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bundle_format.h"
#include "frame_reader.h"

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

// Lines as Lua counts them in a file alone, a last line only if it holds a
// byte.
uint64_t lua_lines(const std::string& script) {
  uint64_t breaks = 0;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c != '\n' && c != '\r') continue;
    ++breaks;
    if (i + 1 < script.size() && (script[i + 1] == '\n' || script[i + 1] == '\r') &&
        script[i + 1] != c)
      ++i;
  }
  const bool open_line = !script.empty() && script.back() != '\n' && script.back() != '\r';
  return breaks + (open_line ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Scripts are the input cut at 0xff bytes, so that one input makes many.
  std::vector<std::string> scripts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff)
      scripts.emplace_back();
    else
      scripts.back() += static_cast<char>(data[i]);
  }
  // Every section framed as one of the three --wrap modes writes it: a
  // run's bundles are all in one mode.
  const Wrap wrap = size % 3 == 0 ? Wrap::kNone : size % 3 == 1 ? Wrap::kDo : Wrap::kPreload;
  std::string bundle;
  bool plain = true;  // no script holds a line that could end a section
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string n = std::to_string(i);
    const SectionFrame frame = frame_of(wrap, std::string("m").append(n));
    bundle.append(kStartLine).append("s").append(n).append("\n").append(frame.open).append("\n");
    bundle.append(scripts[i]).append("\n").append(frame.close).append("\n");
    bundle.append(kEndLine).append("\n\n");
    plain = plain && scripts[i].find(kEndLine) == std::string::npos;
  }
  size_t at = 0;
  BundleIndex index;
  std::string err;
  const bool read = index_bundle(
      [&](char* buf, size_t n, size_t* got, std::string*) {
        *got = std::min(n, bundle.size() - at);
        std::copy(bundle.data() + at, bundle.data() + at + *got, buf);
        at += *got;
        return true;
      },
      &index, &err);
  require(read);
  require(!index.sections.empty());
  uint64_t next = 1;
  for (const BundleSection& s : index.sections) {
    require(s.start_line == next);
    require(s.first_line + 1 >= s.start_line + 2);
    require(s.first_line + s.script_lines <= s.end_line);
    next = s.end_line + 2;
  }
  require(index.lines + 1 == next);
  if (plain) {
    require(index.sections.size() == scripts.size());
    for (size_t i = 0; i < scripts.size(); ++i) {
      require(index.sections[i].path == "s" + std::to_string(i));
      require(index.sections[i].wrapped == (wrap != Wrap::kNone));
      require(index.sections[i].script_lines == lua_lines(scripts[i]));
    }
  }
  return 0;
}
