// The chunk lint over arbitrary scripts: the input's first byte picks the
// mode and how the pieces are cut, and '\x01' bytes split the rest into
// scripts. Whatever the bytes, the warnings are the same fed whole, cut
// into pieces, and with blanks around each script (which change no line);
// they come in bundle order, name real lines of real scripts, and a label
// names an earlier script. LuaJIT's count differs from Lua 5.4's only in
// locals and labels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunk_lint.h"

namespace {

struct Script {
  std::string path, bytes;
};

std::string describe(const ChunkWarning& w) {
  return std::to_string(static_cast<int>(w.kind)) + " " + w.path + ":" + std::to_string(w.line) +
         " '" + w.label + "' " + (w.nested ? "nested " : "") + w.other_path + ":" +
         std::to_string(w.other_line);
}

std::vector<ChunkWarning> lint(ChunkLint::Mode mode, ChunkLint::Count count,
                               const std::vector<Script>& scripts, uint32_t cut) {
  ChunkLint lint(mode, count);
  uint32_t random = cut;
  for (const Script& s : scripts) {
    lint.start(s.path);
    for (size_t at = 0; at < s.bytes.size();) {
      size_t n = s.bytes.size() - at;
      if (cut != 0) {
        random = random * 1103515245u + 12345u;
        n = std::min<size_t>(n, 1 + (random >> 16) % 37);
      }
      // A copy of its own, so that a read past the piece shows.
      const std::string piece = s.bytes.substr(at, n);
      lint.feed(piece.data(), piece.size());
      at += n;
    }
    lint.end();
  }
  return lint.finish();
}

// Lines as Lua counts them: "\n", "\r", "\r\n" and "\n\r" each end one.
size_t lines(const std::string& text) {
  size_t n = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    ++n;
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') &&
        text[i + 1] != text[i])
      ++i;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto mode = (data[0] & 1) != 0 ? ChunkLint::Mode::kDo : ChunkLint::Mode::kNone;
  const uint32_t cut = data[0] >> 1 | 1;
  std::vector<Script> scripts(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 1) {
      scripts.emplace_back();
      continue;
    }
    scripts.back().bytes += static_cast<char>(data[i]);
  }
  for (size_t i = 0; i < scripts.size(); ++i) scripts[i].path = "s" + std::to_string(i);

  const std::vector<ChunkWarning> whole = lint(mode, ChunkLint::Count::kLua54, scripts, 0);
  std::vector<Script> blank = scripts;
  for (Script& s : blank) s.bytes = std::string(40, ' ') + s.bytes + std::string(40, ' ');
  for (const auto& other : {lint(mode, ChunkLint::Count::kLua54, scripts, cut),
                            lint(mode, ChunkLint::Count::kLua54, blank, 0),
                            lint(mode, ChunkLint::Count::kLua54, blank, cut)}) {
    if (other.size() != whole.size()) abort();
    for (size_t i = 0; i < whole.size(); ++i)
      if (describe(other[i]) != describe(whole[i])) abort();
  }

  size_t last_section = 0, last_line = 0;
  for (const ChunkWarning& w : whole) {
    const size_t section = std::stoul(w.path.substr(1));
    if (section >= scripts.size() || w.line < 1 || w.line > lines(scripts[section].bytes)) abort();
    if (section < last_section || (section == last_section && w.line < last_line)) abort();
    last_section = section;
    last_line = w.line;
    const bool returns = w.kind == ChunkWarning::Kind::kReturnStopsLoad ||
                         w.kind == ChunkWarning::Kind::kReturnEndsRun;
    // --wrap=do has no warning but the return's.
    if ((mode == ChunkLint::Mode::kDo) != (w.kind == ChunkWarning::Kind::kReturnEndsRun)) abort();
    if (returns || w.kind == ChunkWarning::Kind::kLabel) {
      const size_t other = std::stoul(w.other_path.substr(1));
      if (other >= scripts.size() || w.other_line < 1 || w.other_line > lines(scripts[other].bytes))
        abort();
      if (returns ? other <= section : other >= section) abort();
      if (w.kind == ChunkWarning::Kind::kLabel && w.label.empty()) abort();
    } else if (!w.other_path.empty()) {
      abort();
    }
  }

  // Returns are the same whoever counts.
  std::vector<std::string> returns, luajit_returns;
  for (const ChunkWarning& w : whole)
    if (w.kind != ChunkWarning::Kind::kLocals && w.kind != ChunkWarning::Kind::kLabel)
      returns.push_back(describe(w));
  for (const ChunkWarning& w : lint(mode, ChunkLint::Count::kLuaJit, scripts, cut))
    if (w.kind != ChunkWarning::Kind::kLocals && w.kind != ChunkWarning::Kind::kLabel)
      luajit_returns.push_back(describe(w));
  if (returns != luajit_returns) abort();
  return 0;
}
