-- Installs the lua_bundle command into a LuaRocks tree:
--   luarocks make lua-bundle-1.3.0-1.rockspec
-- from the repository root. The name and version follow the CMake project
-- version (tests/rockspec_version_test.cmake checks that they do).
rockspec_format = "3.0"
package = "lua-bundle"
version = "1.3.0-1"
source = {
   url = "git+https://github.com/lua-bundle/lua_bundle.git",
   tag = "v1.3.0",
}
description = {
   summary = "Gather listed Lua scripts into three edition bundles",
   detailed = [[
lua_bundle reads the list Lua/Lua.lua and appends every listed script, in
list order, to all_test.lua, and its .eng and .eu editions to
all_test.lua.eng and all_test.lua.eu, each framed by comment lines that name
it. A command-line tool written in C++: building it needs CMake, a C++20
compiler and gzip, and it needs no Lua to run.]],
   homepage = "https://github.com/lua-bundle/lua_bundle",
   license = "MIT",
}
-- The tool is a program, not a module: it runs with any Lua or none.
dependencies = {}
build = {
   type = "cmake",
   variables = {
      -- LuaRocks runs the install target and takes bin/ of this prefix
      -- into the tree's bin/, where the program lands as it is.
      CMAKE_INSTALL_PREFIX = "$(PREFIX)",
      CMAKE_BUILD_TYPE = "Release",
      LUA_BUNDLE_TESTS = "OFF",
   },
}
