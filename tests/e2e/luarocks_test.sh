#!/usr/bin/env bash
# Installs the tool as the manual says, with the real LuaRocks, from a clean
# clone of the repository's current commit: `luarocks make` into a scratch
# tree, whose bin/lua_bundle must then run, bundle a small project exactly,
# and go away again with `luarocks remove`.
#
#   luarocks_test.sh TOOL_SOURCE_DIR
#
# Exits 77 (skipped) when luarocks, git or cmake is not installed, or when
# TOOL_SOURCE_DIR is not a git checkout. Changes not yet committed are not
# in the clone, so they are not tried.
set -euo pipefail
source_dir=$(realpath "$1")

for client in luarocks git cmake; do
  command -v "$client" >/dev/null || { echo "$client is not installed: skipped"; exit 77; }
done
# A source tree unpacked inside some other repository is no checkout either.
[ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ] ||
  { echo "$source_dir is not a git checkout: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# LuaRocks keeps a cache and settings in the home folder: use a scratch one.
export HOME=$work/home XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
# LuaRocks builds with a plain `cmake --build`, which reads this.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

fail() { echo "FAIL: $*"; exit 1; }

clone=$work/lua_bundle tree=$work/tree
git clone -q "$source_dir" "$clone"
version=$(sed -n 's/^project(lua_bundle VERSION \([0-9.]*\).*/\1/p' "$clone/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
rockspecs=("$clone"/lua-bundle-"$version"-*.rockspec)
[ ${#rockspecs[@]} = 1 ] && [ -f "${rockspecs[0]}" ] ||
  fail "want one lua-bundle-$version-*.rockspec at the root, found: ${rockspecs[*]}"

cd "$clone"
luarocks lint "${rockspecs[0]}" || fail "luarocks lint found fault with ${rockspecs[0]##*/}"
luarocks make --tree "$tree" "${rockspecs[0]}" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log"; fail "luarocks make failed"; }

installed=$tree/bin/lua_bundle
[ -f "$installed" ] && [ -x "$installed" ] || { cat "$work/make.log"; fail "no $installed"; }
# LuaRocks wraps commands written in Lua; a program must land as it is.
[ "$(head -c 4 "$installed")" = $'\x7fELF' ] || fail "$installed is not the program itself"
[ "$("$installed" --version | head -n 1)" = "lua_bundle $version" ] ||
  fail "the installed tool is not version $version: $("$installed" --version | head -n 1)"

# One small run, compared to the byte, to see the program work, not just start.
game=$work/game
mkdir -p "$game/Lua"
printf 'return { "hello.lua" }\n' >"$game/Lua/Lua.lua"
for suffix in "" .eng .eu; do printf "print('hello%s')\n" "$suffix" >"$game/hello.lua$suffix"; done
(cd "$game" && "$installed" -q) || fail "the installed tool failed on a small project"
for suffix in "" .eng .eu; do
  printf -- "-- Start hello.lua%s\n\nprint('hello%s')\n\n\n-- End\n\n" "$suffix" "$suffix" >"$work/want"
  cmp "$work/want" "$game/all_test.lua$suffix" || fail "all_test.lua$suffix is not what it should be"
done

luarocks remove --tree "$tree" lua-bundle >/dev/null || fail "luarocks remove failed"
[ ! -e "$installed" ] || fail "luarocks remove left $installed"
echo "PASS (luarocks make, lua_bundle $version)"
