// Cases of the chunk lint that the unit tests read, and the end-to-end
// test gives to the real interpreters as well.
#ifndef LUA_BUNDLE_TESTS_CHUNK_LINT_CASES_H_
#define LUA_BUNDLE_TESTS_CHUNK_LINT_CASES_H_

#include <cstddef>

// After a script of `before` locals, one a line, a second script: the line
// of it where the bundle's main function passes 200 locals, as Lua 5.4
// counts them, or 0. Lua 5.4 gives a numeric for three hidden locals and a
// generic one four; LuaJIT three and three.
struct LocalsCase {
  size_t before;
  const char* script;
  size_t line;
};

inline constexpr LocalsCase kLocalsCases[] = {
    {199, "local a = 1", 0},
    {199, "local a = 1\nlocal b = 2", 2},
    {199, "local a, b = 1, 2", 1},
    {198, "\nlocal a,\n b,\n c = 1, 2, 3", 4},
    {197, "for i = 1, 2 do end", 1},
    {196, "for i = 1, 2 do end", 0},
    {196, "for i = 1, 2 do end local a, b, c, d", 0},
    {196, "for i = 1, 2 do local a end", 1},
    {196, "for k in pairs{} do end", 1},
    {195, "for k in pairs{} do end", 0},
    {195, "for k, v in pairs{} do end", 1},
    {194, "for k, v in pairs{} do end", 0},
    {194, "for k,\n v,\n w in pairs{} do end", 3},
    {199, "local function f() end", 0},
    {199, "local function f() end\nlocal g", 2},
    {199, "local a <const> = 1\nlocal b <close> = nil", 2},
    {198, "local a <const>, b <const> = 1, 2", 0},
    {198, "local a <const>, b <const>, c = 1, 2", 1},
    {198, "do local a, b, c = 1 end", 1},
    {198, "do local a, b = 1 end local c", 0},
    {199, "do local a = 1 end local c, d", 1},
    {199, "if x then local a, b = 1 elseif y then local c = 1 else local d end", 1},
    {199, "if x then local a = 1 elseif y then local c = 1 else local d end", 0},
    {199, "if x then local a = 1 elseif y then local c, d = 1 else local e end", 1},
    {199, "if x then local a = 1 elseif y then local c = 1 else local d, e end", 1},
    {199, "while x do local a, b = 1 end", 1},
    {199, "while x do local a = 1 end local b", 0},
    {199, "repeat local a, b = 1 until a", 1},
    {199, "repeat local a = 1 until a local b", 0},
    // A function's locals are its own.
    {199, "local function f(a, b) local c, d = 1, 2 end", 0},
    {199, "function g() local a, b, c end", 0},
    {199, "f(function() local a, b end)", 0},
    {199, "t = { f = function() local x, y end, local_ = 1 }", 0},
    {199, "local t = { f = function(...) local x, y = ... return x end }", 0},
    {199, "local x = function() for i = 1, 2 do local y end end", 0},
    {199, "do local function f() local a, b end end local g", 0},
    // Words that only look like locals.
    {199, "s = 'local a, b' --[[ local c ]] -- local d\nx = [[local e]]", 0},
    {199, "locals = 1; t.local_ = 2; t['local'] = 3", 0},
};

// Scripts that load alone, and in a bundle followed by others, and must
// get no warning.
inline constexpr const char* kCleanScripts[] = {
    "s = \"return 1 end ::a:: local x\"",
    "s = 'local function f() return end'",
    "s = \"a\\\"return\" .. 'it\\'s' .. \"\\\\\" .. 'x'",
    "s = \"\\\\\" return_ = 1",
    "s = \"a\\z\n    return\"",
    "s = \"a\\z\r\n  \t  end\"",
    "s = \"\\x41\\x72\\065\\u{48}\\u{10FFFF} return\"",
    "s = \"a\\\nreturn\" .. 'b\\\r\nend' .. \"c\\\rdo\" .. 'd\\\n\rwhile'",
    "s = [[ return ]] .. [=[ ]] return ]==] ]=] .. [==[\nend\n]==]",
    "s = [[\n]]return_ = 1",
    "s = [[a]=]b]]",
    "s = [=[ ]==] return ]=] .. [==[ ]=] ]===] end ]==]",
    "--[=[ ]==] return ]=] x = 1 --[==[ ]=] ]===] end ]==]",
    "-- return\n--[[ return ]] --[==[ ]] return ]=] ]==] x = 1",
    "--[ return\n--[= return\n---[[ return\n--]] return\nx = 1",
    "--[==[\n  return\n]==]",
    "--",
    "x = 1 --[[ a ]] --[=[ b ]=] -- c",
    "x = 0x1e-5 + 1e-5 + 1E+5 + 3.5 + .5 + 0xA.8p-1 + 0x.1P+4 + 0xep1 + 1e2",
    "x = 0x1e--[[\nreturn\n]] + 2",
    "obj:method() obj:do_it() obj:end_() a.b:c(function() return end)",
    "t = { f = function() return 1 end, g = function(...) return ... end, 'return' }",
    "call(function() return end, function() if x then return 1 end return 2 end)",
    "for i = 1, 3 do\n  if i == 2 then goto continue end\n  ::continue::\nend",
    "local function f()\n  if x then return 1 end\n  return 2\nend\nreturn_ = f",
    "function a.b.c:d() return self end",
    "if x then return end",
    "if x then return 1 elseif y then return 2 else return end",
    "repeat local y = 1 until y\nrepeat return until true",
    "while x do return end\nfor i = 1, 2 do return end\nfor k, v in pairs(t) do return v end",
    "do return end",
    "endings = 1 format = 2 returned = 3 doit() ifx = 4 local_ = 5 _return = 6 forEach()",
    "untilx = 1 repeater = 2 whiley = 3 functions = 4 elsewhere = 5 elseif_ = 6 inx = 7",
    "s = \"it's\" .. 'say \"hi\"' .. \"[[\" return_ = 1 s2 = \"]]\"",
    "t[ [[key]] ] = 1 t[[=[x]=]] x = a[b[c]] y = #t",
    "local f <const> = 1 local function g() end",
    "local x = a <b and c> d",
    "x = {\n  [1] = 'a',\n  ['end'] = 2,\n  [\"return\"] = 3,\n}",
    "x = 1 -- a last comment without a line break",
    "x = 'é' -- ünïcode\ny = \"\xff\xfe\"",
};

#endif  // LUA_BUNDLE_TESTS_CHUNK_LINT_CASES_H_
