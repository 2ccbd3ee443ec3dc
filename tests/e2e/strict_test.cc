// The list's traps named on standard error, and --strict, which makes any
// warning a failed run for CI: status 1, the warnings and why, nothing
// changed. Without it, bytes, echo and status are as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

namespace {

TEST(StrictTest, WarningsAndStrict) {
  const std::string w = "lua_bundle: warning: ";
  const struct {
    const char* what;
    std::string list;
    std::vector<std::string> scripts;  // written, with their editions
    std::string script_start;          // the first bytes of b.lua.eng, if given
    std::string warnings;
    size_t failures_said;  // warnings that --strict counts
  } cases[] = {
      {"a brace in a comment",
       "return {\n  \"a.lua\", -- needs {x} set\n  \"b.lua\",\n}\n",
       {"a.lua", "b.lua"},
       "",
       w + "Lua/Lua.lua:2: '}' inside a comment ends the list here\n",
       1},
      {"a name in a comment",
       "return {\n  \"a.lua\",\n  -- \"b.lua\",   disabled for now\n}\n",
       {"a.lua", "b.lua"},
       "",
       w + "Lua/Lua.lua:3: name taken from inside a comment\n",
       1},
      {"single quotes beside double",
       "return {\n  \"a.lua\",\n  'b.lua',\n}\n",
       {"a.lua", "b.lua"},
       "",
       w + "Lua/Lua.lua:3: 'b.lua' is in single quotes and is not bundled\n",
       1},
      {"a '#!' line",
       "return {\n  \"a.lua\",\n  \"b.lua\",\n}\n",
       {"a.lua", "b.lua"},
       "#!/usr/bin/env lua\n",
       w + "\"b.lua.eng\": a '#!' line does not parse inside a bundle\n",
       1},
      {"a byte-order mark",
       "return {\n  \"b.lua\",\n}\n",
       {"b.lua"},
       "\xEF\xBB\xBF",
       w + "\"b.lua.eng\": a UTF-8 byte-order mark does not parse inside a bundle\n",
       1},
      {"no names", "return {}\n", {"a.lua"}, "", w + "Lua/Lua.lua: no names found\n", 1},
      {"two traps",
       "return {\n  'a.lua',\n  \"b.lua\", -- {x}\n  \"a.lua\",\n}\n",
       {"a.lua", "b.lua"},
       "",
       w + "Lua/Lua.lua:2: 'a.lua' is in single quotes and is not bundled\n" + w +
           "Lua/Lua.lua:3: '}' inside a comment ends the list here\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    for (const std::string& name : c.scripts) p.script(name);
    if (!c.script_start.empty()) write_file(p / "b.lua.eng", c.script_start + "print(1)\n");
    p.list(c.list);
    p.old_bundles();
    const auto before = p.snapshot();
    RunOptions strict;
    strict.args = {"-q", "--strict"};
    RunResult r = run_tool(p.root, strict);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.warnings + "lua_bundle: --strict: " + std::to_string(c.failures_said) +
                         (c.failures_said == 1 ? " warning taken as an error\n"
                                               : " warnings taken as errors\n"));
    EXPECT_EQ(p.snapshot(), before);
    // Without --strict the same warnings, and the run goes through.
    RunOptions plain;
    plain.args = {"-q"};
    r = run_tool(p.root, plain);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.warnings);
  }
}

// A list saved as UTF-16 holds a zero byte in every name: the message says
// what the list is.
TEST(StrictTest, WideListIsNamed) {
  Project p;
  std::string wide = "\xFF\xFE";
  for (char c : std::string("return {\n  \"a.lua\",\n}\n")) wide += std::string(1, c) + '\0';
  p.list(wide);
  p.old_bundles();
  const auto before = p.snapshot();
  RunResult r = run_tool(p.root);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: Lua/Lua.lua: the list is UTF-16; save it as UTF-8\n");
  EXPECT_EQ(p.snapshot(), before);
}

}  // namespace
