// The chunk lint against the real interpreters: bundles made in the bytes
// of --wrap=none and --wrap=do, from generated scripts and from Debian's
// Lua modules, loaded by lua5.4 and luajit (not run, but for the one case
// that shows a return ending the bundle). The lint must warn exactly where
// loading fails for the reasons it knows, name the line the interpreter
// names, and stay silent where the interpreter loads the bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chunk_lint.h"
#include "chunk_lint_cases.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

using Mode = ChunkLint::Mode;

struct Script {
  std::string path, bytes;
};

// Lua's line at byte `at` of `text`: "\n", "\r", "\r\n" and "\n\r" each end
// one line.
size_t line_at(const std::string& text, size_t at) {
  // Lines count from 1, as in the interpreters' messages.
  size_t line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    ++line;
    if (i + 1 < at && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != text[i]) ++i;
  }
  return line;
}

// Where line `line` of `text` begins.
size_t line_start(const std::string& text, size_t line) {
  size_t at = 0;
  for (size_t l = 1; l < line && at < text.size(); ++l) {
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    // The same pairing as in line_at, so that the two functions agree on where a line begins.
    if (at + 1 < text.size() && (text[at + 1] == '\n' || text[at + 1] == '\r') &&
        text[at + 1] != text[at])
      ++at;
    ++at;
  }
  return at;
}

// A bundle's text together with what the lint said of its scripts. starts[i] belongs to
// scripts[i], and warnings name a script and a line in it, which line() turns into a line of the
// whole text to compare with an interpreter's message.
struct Bundle {
  Mode mode;
  std::vector<Script> scripts;
  std::string bytes;
  std::vector<size_t> starts;                   // where each script's bytes are
  std::vector<ChunkWarning> said, said_luajit;  // counting as Lua 5.4 does, and LuaJIT

  // The bundle line of line `line` of the script at `path`.
  size_t line(const std::string& path, size_t script_line) const {
    for (size_t i = 0; i < scripts.size(); ++i)
      if (scripts[i].path == path)
        return line_at(bytes, starts[i] + line_start(scripts[i].bytes, script_line));
    // No line has the number 0, so the caller goes on with a value that matches nothing, and the
    // test has already failed.
    ADD_FAILURE() << "no script " << path;
    return 0;
  }
};

// Runs a new lint over the scripts in bundle order. Each script needs its own start and end around
// its blocks, an empty one having no block at all, and the warnings are taken once the last script
// has ended.
std::vector<ChunkWarning> lint(Mode mode, ChunkLint::Count count,
                               const std::vector<Script>& scripts) {
  ChunkLint lint(mode, count);
  for (const Script& s : scripts) {
    lint.start(s.path);
    // In blocks of an odd size, for the real files' sake.
    for (size_t at = 0; at < s.bytes.size(); at += 4093)
      lint.feed(s.bytes.data() + at, std::min<size_t>(4093, s.bytes.size() - at));
    lint.end();
  }
  return lint.finish();
}

// Lays out the text that the interpreters load and lints the same scripts under both ways of
// counting. The lint is given only the scripts' bytes, so the headers and do blocks here must
// match what it assumes for the mode.
Bundle make_bundle(Mode mode, std::vector<Script> scripts) {
  Bundle b{mode, std::move(scripts), {}, {}, {}, {}};
  for (const Script& s : b.scripts) {
    b.bytes += "-- Start " + s.path + (mode == Mode::kDo ? "\ndo\n" : "\n\n");
    // Taken between the header and the script, so the offset is that of the script's own first
    // byte.
    b.starts.push_back(b.bytes.size());
    // The line break before `end` is needed when a script ends in a short comment without one,
    // which would otherwise swallow the `end`.
    b.bytes += s.bytes + (mode == Mode::kDo ? "\nend\n-- End\n\n" : "\n\n-- End\n\n");
  }
  b.said = lint(mode, ChunkLint::Count::kLua54, b.scripts);
  b.said_luajit = lint(mode, ChunkLint::Count::kLuaJit, b.scripts);
  return b;
}

// How an interpreter took a bundle.
struct Outcome {
  // kReturn is code after a top-level return, kLocals one local too many, and kLabel a label
  // defined twice. kOther is any other error or no answer at all, and it fails the check when each
  // script loads alone. A bundle that was run has kLoaded.
  enum class Kind { kLoaded, kReturn, kLocals, kLabel, kOther } kind;
  size_t line = 0;        // of the bundle, where it stopped
  size_t first_line = 0;  // Lua 5.4's label error: the first label's line
  std::string message;
  std::string ran;  // a run: the names the scripts set in `ran`
};

// The answers are read back one line per file, so line breaks in an error become blanks. The pcall
// keeps a script that fails from ending the driver, the `ran` table is new for each file, and the
// names are sorted because pairs gives no fixed order.
const char kDriver[] =
    R"(-- Each line "load PATH" or "run PATH": "ok", "ran NAMES" or "error MESSAGE".
for entry in io.lines(arg[1]) do
  local how, path = entry:match("^(%a+) (.*)$")
  local chunk, err = loadfile(path)
  if not chunk then
    print("error " .. (err:gsub("[\r\n]", " ")))
  elseif how == "run" then
    ran = {}
    pcall(chunk)
    local names = {}
    for name in pairs(ran) do names[#names + 1] = name end
    table.sort(names)
    print("ran " .. table.concat(names, " "))
  else
    print("ok")
  end
end
)";

// Loads (or runs) every file with the interpreter, in one process.
std::vector<Outcome> take(const std::string& interpreter, const std::vector<std::string>& files,
                          bool run, const TempDir& dir) {
  // The manifest and the driver are written anew on each call, so several calls can share a
  // folder, one after another.
  std::string manifest;
  for (const std::string& f : files) manifest += (run ? "run " : "load ") + f + "\n";
  write_file(dir / "manifest", manifest);
  write_file(dir / "driver.lua", kDriver);
  int status = -1;
  const std::string out =
      run_shell(interpreter + " '" + dir / "driver.lua" + "' '" + dir / "manifest" + "'", &status);
  EXPECT_EQ(status, 0) << interpreter;
  std::vector<Outcome> outcomes;
  size_t at = 0;
  // Answers come in the order of the manifest, so outcomes[i] belongs to files[i]. A missing
  // answer still adds an entry to keep that true.
  for (const std::string& f : files) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << interpreter << " said nothing of " << f;
      outcomes.push_back({Outcome::Kind::kOther, 0, 0, "", ""});
      continue;
    }
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    Outcome o{Outcome::Kind::kLoaded, 0, 0, "", ""};
    if (line.rfind("ran", 0) == 0) {
      // "ran s1 s2" gives "s1 s2"; a run that set no name prints "ran " and gives an empty string.
      o.ran = line.size() > 4 ? line.substr(4) : "";
    } else if (line != "ok") {
      // "error FILE:LINE: MESSAGE"
      const std::string where = "error " + f + ":";
      // The search begins after the file's name, so a ": " in the path does not count. In "error
      // /d/b.lua:12: text" it finds the colon after 12, which leaves "12" as the line and "text"
      // as the message.
      const size_t colon = line.find(": ", where.size());
      if (line.rfind(where, 0) != 0 || colon == std::string::npos) {
        o.kind = Outcome::Kind::kOther;
        o.message = line;
      } else {
        o.line = std::stoul(line.substr(where.size(), colon - where.size()));
        o.message = line.substr(colon + 2);
        const std::string& m = o.message;
        // The interpreters word the same error differently, with the end of file in quotes or not,
        // so both spellings are looked for, here and for the other kinds.
        if (m.find("<eof>' expected") != std::string::npos ||
            m.find("<eof> expected") != std::string::npos) {
          o.kind = Outcome::Kind::kReturn;
        } else if (m.find("too many local variables") != std::string::npos ||
                   m.find("more than 200 local variables") != std::string::npos) {
          o.kind = Outcome::Kind::kLocals;
        } else if (m.find("already defined on line ") != std::string::npos) {
          o.kind = Outcome::Kind::kLabel;
          o.first_line = std::stoul(m.substr(m.find("on line ") + 8));
        } else if (m.find("duplicate label") != std::string::npos) {
          // This wording names no earlier line, so first_line stays 0 and check() does not compare
          // it.
          o.kind = Outcome::Kind::kLabel;
        } else {
          o.kind = Outcome::Kind::kOther;
        }
      }
    }
    outcomes.push_back(o);
  }
  return outcomes;
}

// The name is both the command that is run and the label in reports; luajit chooses which of a
// bundle's two lists of warnings applies.
struct Interpreter {
  std::string name;
  bool luajit;
};

std::vector<Interpreter> interpreters() {
  // Looked up once for the whole test program, so the note on a missing interpreter is printed
  // once however many tests ask.
  static const std::vector<Interpreter> found = [] {
    std::vector<Interpreter> here;
    for (const Interpreter& in : {Interpreter{"lua5.4", false}, Interpreter{"luajit", true}}) {
      if (have(in.name))
        here.push_back(in);
      else
        std::cout << "no " << in.name << " here (Debian: " << (in.luajit ? "luajit" : "lua5.4")
                  << "): not asked\n";
    }
    return here;
  }();
  return found;
}

// Where the lint says loading stops first for this interpreter: the
// bundle line, and the warning.
std::optional<std::pair<size_t, const ChunkWarning*>> first_stop(const Bundle& b, bool luajit) {
  // The pointer leads into the bundle's own list of warnings, so it holds only while the bundle
  // lives and that list is unchanged.
  std::optional<std::pair<size_t, const ChunkWarning*>> first;
  for (const ChunkWarning& w : luajit ? b.said_luajit : b.said) {
    // Such a return only cuts a run short; the bundle still loads.
    if (w.kind == ChunkWarning::Kind::kReturnEndsRun) continue;
    const size_t line = w.kind == ChunkWarning::Kind::kReturnStopsLoad
                            ? b.line(w.other_path, w.other_line)
                            : b.line(w.path, w.line);
    if (!first || line < first->first) first = std::make_pair(line, &w);
  }
  return first;
}

std::string show(const std::vector<ChunkWarning>& said) {
  std::string s;
  for (const ChunkWarning& w : said)
    s += "\n  " + chunk_warning_text(w, [](const std::string& p) { return p; });
  return s;
}

std::string show(const Bundle& b, bool luajit) {
  std::string s;
  for (const Script& script : b.scripts) s += " " + script.path;
  return s + show(luajit ? b.said_luajit : b.said);
}

// What checking a set of bundles found, for the report.
struct Tally {
  // Counted once per bundle and interpreter: bundles is loaded plus refused, and skipped ones are
  // not among them. differ below is counted once per bundle, whichever interpreters are here.
  size_t bundles = 0, loaded = 0, refused = 0, skipped = 0;
  size_t next_line = 0;  // a declaration ending its line: Lua names the next token's
  size_t differ = 0;     // Lua 5.4 and LuaJIT refuse differently
};

// Whether the lint's warning names a declaration or label that ends its
// line, where Lua names the line of the token after it: between the two,
// only blank lines and comment lines.
bool ends_its_line(const Bundle& b, const ChunkWarning& w, size_t lua_line) {
  const size_t lint_line = b.line(w.path, w.line);
  // Only a later line can be that of the following token; an earlier or equal one gets no leave
  // here.
  if (lua_line <= lint_line) return false;
  // A line as the parser's tokens end it, without its break, trailing short comment and blanks:
  // "::top:: -- x" becomes "::top::". A "--[" is left in place, as it may open a long comment that
  // goes on past the line.
  auto text = [&b](size_t l) {
    const size_t at = line_start(b.bytes, l);
    size_t end = at;
    while (end < b.bytes.size() && b.bytes[end] != '\n' && b.bytes[end] != '\r') ++end;
    std::string line = b.bytes.substr(at, end - at);
    // Less a short comment at its end.
    if (const size_t dash = line.rfind("--"); dash != std::string::npos && line[dash + 2] != '[')
      line.resize(dash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
  };
  const std::string own = text(lint_line);
  // Walks back over the last word: "local v1" gives "v1", while "::top::" gives an empty word, so
  // that its final characters are looked at instead.
  size_t word = own.size();
  while (word > 0 &&
         (std::isalnum(static_cast<unsigned char>(own[word - 1])) || own[word - 1] == '_'))
    --word;
  const std::string last = own.substr(word);
  // A name, an attribute's '>' or a label's "::"; no keyword.
  const bool keyword =
      std::string(" do then else end in and or not ").find(" " + last + " ") != std::string::npos;
  // After a keyword or a number, as in "local v = 1", the name is not the last token of its line,
  // so the interpreter has no reason to name a later one. The blanks around the word in the search
  // above make it match whole keywords only.
  if (last.empty() ? !own.ends_with(">") && !own.ends_with("::")
                   : keyword || std::isdigit(static_cast<unsigned char>(last[0])))
    return false;
  // Anything but blanks and short comments in between would hold the next token itself, and Lua
  // would have named that line.
  for (size_t l = lint_line + 1; l < lua_line; ++l)
    if (text(l).find_first_not_of(" \t") != std::string::npos) return false;
  return true;
}

// Loads every bundle with every interpreter and holds the lint to it.
Tally check(const std::vector<Bundle>& bundles, const std::string& what) {
  Tally tally;
  TempDir dir;
  std::vector<std::string> files;
  for (size_t i = 0; i < bundles.size(); ++i) {
    files.push_back(dir / ("bundle" + std::to_string(i) + ".lua"));
    write_file(files.back(), bundles[i].bytes);
  }
  // A bundle is only asked of an interpreter that loads each script alone.
  std::vector<std::string> alone_files;
  // Finds the answer for script j of bundle i in the flat list of files, which lets one process
  // load all the scripts instead of one process each.
  std::map<std::pair<size_t, size_t>, size_t> alone_index;
  for (size_t i = 0; i < bundles.size(); ++i) {
    for (size_t j = 0; j < bundles[i].scripts.size(); ++j) {
      alone_index[{i, j}] = alone_files.size();
      alone_files.push_back(dir / ("alone" + std::to_string(i) + "_" + std::to_string(j)));
      write_file(alone_files.back(), bundles[i].scripts[j].bytes);
    }
  }
  for (const Interpreter& in : interpreters()) {
    const std::vector<Outcome> alone = take(in.name, alone_files, false, dir);
    const std::vector<Outcome> outcomes = take(in.name, files, false, dir);
    for (size_t i = 0; i < bundles.size(); ++i) {
      const Bundle& b = bundles[i];
      bool loads_alone = true;
      for (size_t j = 0; j < b.scripts.size(); ++j)
        loads_alone = loads_alone && alone[alone_index[{i, j}]].kind == Outcome::Kind::kLoaded;
      // A script refused by itself, say for syntax that this interpreter lacks, would break the
      // bundle for a reason the lint does not look for.
      if (!loads_alone) {
        ++tally.skipped;
        continue;
      }
      ++tally.bundles;
      const Outcome& o = outcomes[i];
      const auto stop = first_stop(b, in.luajit);
      const std::string context = what + ", " + in.name + ", bundle" + std::to_string(i) + ":" +
                                  show(b, in.luajit) + "\n  " + o.message;
      if (o.kind == Outcome::Kind::kLoaded) {
        ++tally.loaded;
        // Only warnings that stop loading count here; one of a return that ends the run may well
        // stand for a bundle that loads.
        EXPECT_FALSE(stop) << "a warning for a bundle that loads: " << context;
        continue;
      }
      ++tally.refused;
      // Must come before `stop` is read below, as it is empty when the lint said nothing that
      // stops loading.
      if (o.kind == Outcome::Kind::kOther || !stop) {
        ADD_FAILURE() << (stop ? "a bundle broken otherwise: "
                               : "no warning for a bundle that does not load: ")
                      << context;
        continue;
      }
      const ChunkWarning& w = *stop->second;
      // first_stop has left out returns that only end the run, so what remains after the first two
      // kinds is a label.
      const auto kind = w.kind == ChunkWarning::Kind::kReturnStopsLoad ? Outcome::Kind::kReturn
                        : w.kind == ChunkWarning::Kind::kLocals        ? Outcome::Kind::kLocals
                                                                       : Outcome::Kind::kLabel;
      EXPECT_EQ(o.kind, kind) << context;
      // A return gets no leeway: the line must be exactly that of the next code. Locals and labels
      // may be named by the following token's line.
      if (o.line != stop->first) {
        // Lua names the line of the token after the 201st name, and Lua
        // 5.4 the token after a label and the no-op statements after it.
        const bool after =
            w.kind != ChunkWarning::Kind::kReturnStopsLoad && ends_its_line(b, w, o.line);
        EXPECT_TRUE(after) << "line " << o.line << " where the lint says " << stop->first << ": "
                           << context;
        if (after) ++tally.next_line;
      }
      // Set only where the message named the first label's line, so LuaJIT's duplicates pass
      // without this comparison.
      if (o.first_line != 0) {
        EXPECT_EQ(o.first_line, b.line(w.other_path, w.other_line)) << context;
      }
    }
  }
  std::cout << what << ": " << tally.bundles << " bundle loads, " << tally.loaded << " loaded, "
            << tally.refused << " refused as the lint says";
  if (tally.next_line != 0) std::cout << " (" << tally.next_line << " on the next token's line)";
  for (const Bundle& b : bundles)
    if (show(b.said) != show(b.said_luajit)) ++tally.differ;
  if (tally.differ != 0)
    std::cout << ", " << tally.differ << " where LuaJIT's limits and Lua 5.4's differ";
  if (tally.skipped != 0)
    std::cout << ", " << tally.skipped << " with a script that does not load alone";
  std::cout << "\n";
  return tally;
}

// One declaration per line, so name vN stands on line N, and the text ends in a break: locals(2)
// is "local v1 = 1\nlocal v2 = 2\n".
std::string locals(size_t count, const std::string& line_break = "\n") {
  std::string s;
  for (size_t i = 1; i <= count; ++i)
    s += "local v" + std::to_string(i) + " = " + std::to_string(i) + line_break;
  return s;
}

// Numbers from 1, so s201.lua is the 201st script, which the tests on the locals' limit rely on.
std::vector<Script> numbered(const std::vector<std::string>& bytes) {
  std::vector<Script> scripts;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string path = "s";
    path += std::to_string(i + 1) + ".lua";
    scripts.push_back({path, bytes[i]});
  }
  return scripts;
}

// Debian's Lua modules, each read whole, in a stable order.
std::vector<Script> real_modules() {
  std::vector<Script> found;
  for (const char* root : {"/usr/share/lua", "/usr/local/share/lua"}) {
    // With an error code, a root that does not exist ends the loop at once instead of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".lua" || !it->is_regular_file() || it->is_symlink()) continue;
      found.push_back({it->path().string(), read_file(it->path().string())});
    }
  }
  // Folders are listed in no fixed order, and DebianModules pairs each module with its neighbour,
  // so sorting keeps the pairs the same from run to run.
  std::sort(found.begin(), found.end(),
            [](const Script& a, const Script& b) { return a.path < b.path; });
  return found;
}

// GTEST_SKIP returns from the function it stands in, so this belongs in a test's own body; in a
// helper, the test would go on.
#define SKIP_WITHOUT_INTERPRETERS()            \
  if (interpreters().empty())                  \
  GTEST_SKIP() << "neither lua5.4 nor luajit " \
                  "(Debian: lua5.4, luajit)"

TEST(ChunkLintLuaTest, GeneratedBundles) {
  SKIP_WITHOUT_INTERPRETERS();
  std::vector<Bundle> bundles;
  auto add = [&bundles](Mode mode, const std::vector<std::string>& bytes) {
    bundles.push_back(make_bundle(mode, numbered(bytes)));
  };
  // Returns.
  add(Mode::kNone, {"local M = {}\nreturn M", "local x = 1"});
  add(Mode::kNone, {"local M = {}\nreturn M\n", "\n\n-- the next\nlocal y = 2"});
  // Scripts with nothing but comments do not stop loading, so the place is s4.lua:1.
  add(Mode::kNone, {"return 1", "-- only a comment", "--[[ and a long one ]]", "local z = 3"});
  // Nothing but comments follows the return in this bundle and the next, and in the third the
  // returns end inner blocks, so these load.
  add(Mode::kNone, {"x = 1", "return 1"});
  add(Mode::kNone, {"return 1", "-- nothing after"});
  add(Mode::kNone, {"if x then return end", "do return end", "local y = 1"});
  for (const char* line_break : {"\n", "\r", "\r\n", "\n\r"}) {
    const std::string lb = line_break;
    add(Mode::kNone, {"a = 1" + lb + lb + "return a" + lb, "b = 2" + lb});
    add(Mode::kNone, {lb + "return a", lb + lb + "local b = 2"});
    add(Mode::kNone, {"-- a" + lb + "return a -- b" + lb, "-- c" + lb + "local b = 2"});
    add(Mode::kNone, {"x = 1" + lb + "-- c" + lb + "return x", "y = 2 -- d" + lb + "local z"});
    add(Mode::kNone, {"x = 1\r-- c" + lb + "return x", "-- a\r-- b" + lb + "local z"});
    // 100 and 101 locals make 201, one more than the 200 a function may hold, so the last line of
    // the second script is refused.
    add(Mode::kNone, {locals(100, lb), locals(101, lb)});
    add(Mode::kNone, {locals(150, lb), lb + locals(60, lb)});
    add(Mode::kNone, {lb + "::top:: x = 1", lb + lb + "::top:: y = 2"});
  }
  // Locals: 300 scripts with one each, then in do blocks.
  std::vector<std::string> one_each;
  for (int i = 1; i <= 300; ++i) one_each.push_back("local v = " + std::to_string(i));
  // Without do blocks the locals share one scope and the 201st script is refused. In do blocks
  // each local's scope ends with its script, so the same 300 load.
  add(Mode::kNone, one_each);
  add(Mode::kDo, one_each);
  // Exactly 200 is still within the limit.
  add(Mode::kNone, {locals(200), "x = 1"});
  for (const LocalsCase& c : kLocalsCases) add(Mode::kNone, {locals(c.before), c.script});
  // Labels.
  add(Mode::kNone, {"::top:: x = 1", "y = 2\n::top:: z = 3"});
  add(Mode::kDo, {"::top:: x = 1", "y = 2\n::top:: z = 3"});
  // The first script's label is still visible inside the loop here. In the next bundle the loop
  // has closed before the second label, so its own is gone, and in the third the nested function
  // has labels of its own.
  add(Mode::kNone, {"::continue:: x = 1", "for i = 1, 2 do goto continue ::continue:: end"});
  add(Mode::kNone, {"for i = 1, 2 do goto continue ::continue:: end", "::continue:: x = 1"});
  add(Mode::kNone, {"::a:: x = 1", "local function f() ::a:: end"});
  // Clean code, in both modes.
  for (const char* script : kCleanScripts) {
    // The script comes twice around a plain one, so whatever a lint kept open or went on counting
    // after the first copy would show in the second.
    add(Mode::kNone, {script, "x = 1\n", script});
    add(Mode::kDo, {script, "x = 1\n", script});
  }
  const Tally tally = check(bundles, "generated");
  // Floors on both counts, summed over the interpreters, keep the test from passing when nearly
  // every bundle went the same way.
  EXPECT_GT(tally.refused, 20u);
  EXPECT_GT(tally.loaded, 100u);
}

// Random scripts of the constructs the lint reads: blocks of every kind,
// locals with and without values, for loops of both kinds, labels,
// functions with returns of their own, a top-level return at the end;
// strings, long strings and comments between them, and line breaks of
// every kind.
class RandomScript {
 public:
  // One generator gives several scripts: its random numbers go on from call to call, so the
  // scripts differ, while the labels start anew, so two scripts can clash.
  explicit RandomScript(unsigned seed) : random_(seed) {}

  std::string script() {
    labels_.clear();
    std::string s = block(0, true);
    // Lua takes a return only as the last statement of a block, so a top-level one, in about a
    // third of the scripts, comes last.
    if (pick(3) == 0) s += "return x" + gap();
    return s;
  }

 private:
  // Gives 0 to n - 1; n must be at least 1, since 0 - 1 wraps round to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string line_break() {
    static const char* const kinds[] = {"\n", "\r", "\r\n", "\n\r"};
    return kinds[pick(4)];
  }

  // What goes between statements: blanks, line breaks, comments.
  std::string gap() {
    // The default takes two of six picks. Each result holds at least a blank, a break or a
    // comment, so neighbouring statements never run together.
    switch (pick(6)) {
      case 0:
        return line_break();
      case 1:
        return " -- a comment, return" + line_break();
      case 2:
        return " --[==[ end ]] return ]==] ";
      case 3:
        return line_break() + line_break();
      default:
        return " ";
    }
  }

  std::string expression(int depth) {
    // Past depth 2 only the first five cases remain, none of which holds a block, so expressions
    // stop nesting there.
    switch (pick(depth > 2 ? 5 : 9)) {
      case 0:
        return "1";
      case 1:
        return "x";
      case 2:
        return "'it\\'s' .. \"a \\\" return\"";
      case 3:
        // In a hexadecimal number the e is a digit, so 0x1e-5 is 30 minus 5, while 1e-5 is one
        // number with an exponent.
        return "0x1e-5 + 1e-5";
      case 4:
        return "[[ end" + line_break() + " return ]]";
      case 5:
        return "f(function(a) " + block(depth + 1, false) + "return a end)";
      case 6:
        return "{ g = function() local z = 1 return z end, 'do' }";
      case 7:
        // \z skips the blanks and breaks after it, so this string spans two lines that must still
        // be counted.
        return "t.a:b(\"\\z" + line_break() + "  end\")";
      default:
        return "#t";
    }
  }

  std::string names() {
    std::string s = "a" + std::to_string(pick(5));
    for (size_t n = pick(3); n > 0; --n) s += ", b" + std::to_string(pick(5));
    return s;
  }

  std::string statement(int depth, bool top) {
    // Past depth 2 only cases 0 to 3 remain. The local function can still nest, but a block there
    // has 1.5 statements on average and one in four of them nests, about 0.4 new blocks for each,
    // so the nesting dies out.
    switch (pick(depth > 2 ? 4 : 13)) {
      case 0:
        return "local " + names() + (pick(2) == 0 ? "" : " = " + expression(depth));
      case 1:
        return "x = " + expression(depth);
      case 2: {
        // A script's own labels differ, and another's may be the same.
        const std::string label = "l" + std::to_string(pick(4));
        if (!labels_.insert(label).second) return "x = 2";
        // The gap can put the next token on a later line than the label, which is what
        // ends_its_line allows for.
        return "::" + label + "::" + gap() + "x = 1";
      }
      case 3:
        return "local function f" + std::to_string(pick(3)) + "(a) " + block(depth + 1, false) +
               "return a end";
      case 4:
        return "do " + block(depth + 1, top) + "end";
      case 5:
        return "if x then " + block(depth + 1, top) + "elseif " + expression(depth) + " then " +
               block(depth + 1, top) + "else " + block(depth + 1, top) + "end";
      case 6:
        return "for i = 1, 2 do " + block(depth + 1, top) + "end";
      case 7:
        return "for k, v in pairs(t) do " + block(depth + 1, top) + "end";
      case 8:
        return "for " + names() + " in pairs(t) do " + block(depth + 1, top) + "end";
      case 9:
        return "while x do " + block(depth + 1, top) + "end";
      case 10:
        return "repeat " + block(depth + 1, top) + "until x";
      case 11:
        return "if x then return end";
      default:
        return "f(function() " + block(depth + 1, false) + "end)";
    }
  }

  std::string block(int depth, bool top) {
    std::string s;
    for (size_t n = pick(depth == 0 ? 12 : 4); n > 0; --n) s += statement(depth, top) + gap();
    return s;
  }

  std::mt19937 random_;
  std::set<std::string> labels_;
};

TEST(ChunkLintLuaTest, RandomBundles) {
  SKIP_WITHOUT_INTERPRETERS();
  std::vector<Bundle> bundles;
  std::mt19937 random(11);
  for (unsigned seed = 0; seed < 400; ++seed) {
    RandomScript make(seed);
    std::vector<std::string> scripts;
    // Most bundles start near the locals' limit.
    if (seed % 4 != 0) scripts.push_back(locals(180 + seed % 21));
    // One to three scripts from the same generator. With 180 to 200 locals before them in most
    // bundles, few more are needed to pass the limit.
    for (size_t n = 1 + seed % 3; n > 0; --n) scripts.push_back(make.script());
    bundles.push_back(make_bundle(seed % 5 == 0 ? Mode::kDo : Mode::kNone, numbered(scripts)));
  }
  const Tally tally = check(bundles, "random");
  EXPECT_GT(tally.refused, 100u);
  EXPECT_GT(tally.loaded, 100u);
}

TEST(ChunkLintLuaTest, TheNamedBundlesAsLuaSeesThem) {
  SKIP_WITHOUT_INTERPRETERS();
  std::vector<std::string> one_each;
  for (int i = 1; i <= 300; ++i) one_each.push_back("local v = " + std::to_string(i));
  const Bundle none = make_bundle(Mode::kNone, numbered(one_each));
  ASSERT_EQ(none.said.size(), 1u);
  EXPECT_EQ(none.said[0].kind, ChunkWarning::Kind::kLocals);
  EXPECT_EQ(none.said[0].path + ":" + std::to_string(none.said[0].line), "s201.lua:1");
  EXPECT_TRUE(make_bundle(Mode::kDo, numbered(one_each)).said.empty());
  const Bundle labels = make_bundle(Mode::kNone, numbered({"::top:: x = 1", "\n::top:: y = 2"}));
  ASSERT_EQ(labels.said.size(), 1u);
  EXPECT_EQ(labels.said[0].path + ":" + std::to_string(labels.said[0].line) + " " +
                labels.said[0].other_path + ":" + std::to_string(labels.said[0].other_line),
            "s2.lua:2 s1.lua:1");
  const Tally tally = check({none, make_bundle(Mode::kDo, numbered(one_each)), labels}, "named");
  // Of the three bundles, the plain one with 300 locals and the one with the repeated label are
  // refused, by each interpreter: 4 in all where both are here.
  EXPECT_EQ(tally.refused, 2 * interpreters().size());
}

TEST(ChunkLintLuaTest, AReturnInDoEndsTheBundleWhenItRuns) {
  SKIP_WITHOUT_INTERPRETERS();
  // Loading is no trouble, as the return is the last statement before its block's `end`. Running
  // it leaves the whole bundle, so s3 and s4 never set their names.
  const Bundle b = make_bundle(Mode::kDo, numbered({"ran.s1 = true", "ran.s2 = true\nreturn 2",
                                                    "ran.s3 = true", "ran.s4 = true"}));
  ASSERT_EQ(b.said.size(), 1u);
  EXPECT_EQ(b.said[0].kind, ChunkWarning::Kind::kReturnEndsRun);
  EXPECT_EQ(b.said[0].path + ":" + std::to_string(b.said[0].line) + " " + b.said[0].other_path +
                ":" + std::to_string(b.said[0].other_line),
            "s2.lua:2 s3.lua:1");
  // And with no return, every script runs.
  const Bundle all = make_bundle(Mode::kDo, numbered({"ran.s1 = true", "ran.s2 = true"}));
  EXPECT_TRUE(all.said.empty());
  TempDir dir;
  write_file(dir / "b.lua", b.bytes);
  write_file(dir / "all.lua", all.bytes);
  for (const Interpreter& in : interpreters()) {
    const std::vector<Outcome> ran = take(in.name, {dir / "b.lua", dir / "all.lua"}, true, dir);
    EXPECT_EQ(ran[0].ran, "s1 s2") << in.name;
    EXPECT_EQ(ran[1].ran, "s1 s2") << in.name;
  }
}

TEST(ChunkLintLuaTest, DebianModules) {
  SKIP_WITHOUT_INTERPRETERS();
  const std::vector<Script> modules = real_modules();
  if (modules.size() < 20) GTEST_SKIP() << "too few Lua files (Debian: lua-penlight, luarocks)";
  std::vector<Bundle> bundles;
  size_t returning = 0;
  for (size_t i = 0; i < modules.size(); ++i) {
    // Alone after a script, and before the next module: a module's return
    // keeps the bundle from loading unless it is the last.
    bundles.push_back(make_bundle(Mode::kNone, {{"first.lua", "x = 1"}, modules[i]}));
    if (i + 1 < modules.size()) {
      bundles.push_back(make_bundle(Mode::kNone, {modules[i], modules[i + 1]}));
      // Counts modules whose return is followed by code in the next one; the last module has no
      // next and is not counted.
      for (const ChunkWarning& w : bundles.back().said)
        if (w.kind == ChunkWarning::Kind::kReturnStopsLoad && w.path == modules[i].path)
          ++returning;
    }
    // After 199, 190 and 150 locals of another script, the module's own
    // top-level locals are the 200th and on.
    for (size_t before : {199, 190, 150})
      bundles.push_back(make_bundle(Mode::kNone, {{"locals.lua", locals(before)}, modules[i]}));
  }
  std::cout << returning << " of " << modules.size() << " modules return at the top\n";
  EXPECT_GT(returning, modules.size() / 2);
  const Tally tally = check(bundles, "Debian's modules");
  EXPECT_GT(tally.refused, modules.size());
  // All of them in do blocks load, each top-level return but the last
  // warned of.
  std::vector<Bundle> wrapped = {make_bundle(Mode::kDo, modules)};
  // The last module's return has nothing after it to cut off, hence the 1 added here.
  EXPECT_GE(wrapped[0].said.size() + 1, returning);
  for (const ChunkWarning& w : wrapped[0].said)
    EXPECT_EQ(w.kind, ChunkWarning::Kind::kReturnEndsRun) << w.path << ":" << w.line;
  check(wrapped, "Debian's modules in do blocks");
}

// Holds the lint to itself, with no interpreter needed: where the input is cut must not change a
// single warning.
TEST(ChunkLintLuaTest, DebianModulesInPiecesOfAnySize) {
  const std::vector<Script> modules = real_modules();
  if (modules.size() < 20) GTEST_SKIP() << "too few Lua files (Debian: lua-penlight, luarocks)";
  for (Mode mode : {Mode::kNone, Mode::kDo}) {
    auto lint = [&modules, mode](size_t piece) {
      ChunkLint lint(mode);
      for (const Script& s : modules) {
        lint.start(s.path);
        for (size_t at = 0; at < s.bytes.size(); at += piece)
          lint.feed(s.bytes.data() + at, std::min(piece, s.bytes.size() - at));
        lint.end();
      }
      std::vector<std::string> said;
      for (const ChunkWarning& w : lint.finish())
        said.push_back(chunk_warning_text(w, [](const std::string& p) { return p; }));
      return said;
    };
    // A piece larger than the files, so each script arrives in one feed; this is the answer the
    // smaller pieces must match.
    const std::vector<std::string> whole = lint(size_t{1} << 30);
    // Two empty lists would be equal as well and show nothing.
    EXPECT_FALSE(whole.empty());
    // Pieces of one byte cut between every two bytes, so each "--[[", "::" and "\r\n" is split;
    // the other sizes move the cuts to ever different places.
    for (size_t piece : {1, 2, 3, 5, 8, 13, 17, 31, 64, 255, 4096})
      EXPECT_EQ(lint(piece), whole) << "pieces of " << piece;
  }
}

#endif  // _WIN32

}  // namespace
