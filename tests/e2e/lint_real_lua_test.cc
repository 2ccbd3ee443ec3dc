// The list's lint over real Lua code, Debian's packages of it read as if
// each file were a list: where the lint says a name, or the brace that ends
// the list, stands inside a comment, Lua must agree, and where it does not
// say so, Lua must not find one there. Lua is asked without a lexer of ours:
// a byte inside a comment can be blanked without changing the compiled
// chunk (string.dump without debug information); anywhere else it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "list_lint.h"
#include "list_scanner.h"
#include "run_tool.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

const char kOracle[] =
    R"(-- For each line "path<TAB>offset,offset,...": whether blanking the byte at
-- each offset (from 0) leaves the compiled file the same; "skip" if the file
-- does not load.
for entry in io.lines(arg[1]) do
  local path, offsets = entry:match("^(.-)\t(.*)$")
  local f = assert(io.open(path, "rb"))
  local text = f:read("a")
  f:close()
  local chunk = load(text, "=x", "t")
  local answers = {}
  if not chunk then
    answers[1] = "skip"
  else
    local dumped = string.dump(chunk, true)
    for offset in offsets:gmatch("%d+") do
      local at = tonumber(offset) + 1
      local blanked = text:sub(1, at - 1) .. " " .. text:sub(at + 1)
      local other = load(blanked, "=x", "t")
      answers[#answers + 1] = (other and string.dump(other, true) == dumped) and "1" or "0"
    end
  end
  print(table.concat(answers, ","))
end
)";

// The lint says each place once a line: lines are compared.
struct Claims {
  std::string path;
  std::vector<size_t> offsets;  // names' opening quotes, and the ending brace
  std::vector<size_t> lines;    // the line of each
  std::map<size_t, bool> said;  // lines where the lint finds one in a comment
};

TEST(LintRealLuaTest, CommentsAreWhereLuaSeesThem) {
  if (!have("lua5.4")) GTEST_SKIP() << "no lua5.4";
  std::vector<Claims> all;
  for (const char* root : {"/usr/share/lua", "/usr/local/share/lua"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".lua" || !it->is_regular_file()) continue;
      Claims c;
      c.path = it->path().string();
      const std::string text = read_file(c.path);
      ListCursor cursor;
      std::string name;
      size_t quote = 0;
      while (next_name(text.data(), text.size(), &cursor, &name, &quote) == NameScan::kName)
        c.offsets.push_back(quote);
      size_t brace = cursor.pos, open = cursor.pos;
      if (find_text(&brace, "}", text.data(), text.size()) &&
          find_text(&open, "\"", text.data(), text.size()) && brace < open)
        c.offsets.push_back(brace);
      if (c.offsets.empty()) continue;
      for (const LintWarning& w : lint_list(text))
        if (w.text.find("inside a comment") != std::string::npos) c.said[w.line] = true;
      for (size_t at : c.offsets)
        c.lines.push_back(1 + static_cast<size_t>(std::count(
                                  text.begin(), text.begin() + static_cast<long>(at), '\n')));
      all.push_back(std::move(c));
    }
  }
  if (all.size() < 20) GTEST_SKIP() << "too few Lua files here (Debian: lua-penlight, luarocks)";
  TempDir dir;
  std::string manifest;
  for (const Claims& c : all) {
    manifest += c.path + "\t";
    for (size_t at : c.offsets) manifest += std::to_string(at) + ",";
    manifest += "\n";
  }
  write_file(dir / "manifest", manifest);
  write_file(dir / "oracle.lua", kOracle);
  int status = -1;
  const std::string answers =
      run_shell("lua5.4 '" + dir / "oracle.lua" + "' '" + dir / "manifest" + "'", &status);
  ASSERT_EQ(status, 0);
  size_t line_start = 0, checked_files = 0, comment_claims = 0;
  for (const Claims& c : all) {
    const size_t end = answers.find('\n', line_start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = answers.substr(line_start, end - line_start);
    line_start = end + 1;
    if (line == "skip") continue;
    ++checked_files;
    std::vector<bool> lua;
    for (size_t at = 0; at < line.size(); at += 2) lua.push_back(line[at] == '1');
    ASSERT_EQ(lua.size(), c.offsets.size()) << c.path;
    std::map<size_t, bool> seen;  // lines where Lua finds one in a comment
    for (size_t i = 0; i < lua.size(); ++i)
      if (lua[i]) seen[c.lines[i]] = true;
    EXPECT_EQ(c.said, seen) << c.path;
    comment_claims += c.said.size();
  }
  EXPECT_GT(checked_files, 20u);
  std::cout << checked_files << " files, " << comment_claims << " places in comments\n";
}

#endif  // _WIN32

}  // namespace
