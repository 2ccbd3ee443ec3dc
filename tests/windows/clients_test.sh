#!/usr/bin/env bash
# Runs lua_bundle.exe under Wine with the real Windows clients: the manual's
# build snippets with ninja.exe, make.exe (the Windows32 port, whose recipes
# go through cmd.exe) and cmake.exe with its Ninja and MinGW Makefiles
# generators, on a small project whose script names hold a space, `$` and
# `#`; and lua.exe's messages through `lua_bundle --locate -`.
#
#   clients_test.sh ninja|make|cmake-ninja|cmake-make|lua LUA_BUNDLE_EXE SOURCE_DIR CLIENTS_DIR
#
# CLIENTS_DIR is the folder tests/windows/get_clients.sh fills. The checks
# are those of tests/e2e/build_clients_test.sh, with the same messages.
#
# Exits 77 (skipped) when Wine or the client is missing.
set -euo pipefail
if (($# != 4)); then
  echo "usage: $0 ninja|make|cmake-ninja|cmake-make|lua LUA_BUNDLE_EXE SOURCE_DIR CLIENTS_DIR" >&2
  exit 2
fi
client=$1 tool=$(realpath "$2") root=$(realpath "$3") clients=$4

case $client in
  ninja) exes=(ninja/ninja.exe) ;;
  make) exes=(make/make.exe) ;;
  cmake-ninja) exes=(cmake/bin/cmake.exe ninja/ninja.exe) ;;
  cmake-make) exes=(cmake/bin/cmake.exe make/make.exe) ;;
  lua) exes=(lua/lua.exe) ;;
  *) echo "unknown client $client"; exit 2 ;;
esac
for program in wine wineserver wineboot winepath; do
  command -v "$program" >/dev/null || { echo "$program is not installed: skipped"; exit 77; }
done
for exe in "${exes[@]}"; do
  [ -f "$clients/$exe" ] || { echo "$clients/$exe is missing (tests/windows/get_clients.sh): skipped"; exit 77; }
done
clients=$(realpath "$clients")

export WINEDEBUG=-all
# One server for the whole run, kept for half a minute after its last
# program so that the steps do not each start one. Wine's services start
# with a new server's first program and inherit its output: started here on
# the null device, they never hold the test's output open, which would leave
# CTest waiting for them. A server that is already running (CI starts one
# for its Windows stage, or a test running beside this one did) is used as
# it is, with the services it has: wineserver then exits with status 2, and
# a second wineboot would only start another set of services that stays.
# Tests started together take turns, so that none runs a program on a new
# server before its services are up: that program would start them.
exec 8>"${TMPDIR:-/tmp}/lua_bundle_wine_start.$(id -u).lock"
flock 8
# A server needs its prefix to exist, which it does not where Wine never ran.
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
if wineserver -p30 </dev/null >/dev/null 2>&1 8>&-; then
  wineboot --init </dev/null >/dev/null 2>&1 8>&- || { echo "FAIL ($client): wineboot --init failed"; exit 1; }
fi
exec 8>&-

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
ln -s "$tool" "$bin/lua_bundle.exe"

# The path a Windows program is given for a file of ours.
winpath() { winepath -w "$1"; }
# The snippets call the clients by name, and the clients find each other
# and the tool on the Windows PATH, which Wine starts with WINEPATH.
WINEPATH="$(winpath "$bin")"
for exe in "${exes[@]}"; do WINEPATH+=";$(winpath "$(dirname "$clients/$exe")")"; done
export WINEPATH

ninja() { wine "$clients/ninja/ninja.exe" "$@"; }
make() { wine "$clients/make/make.exe" "$@"; }
cmake() { wine "$clients/cmake/bin/cmake.exe" "$@"; }
lua() { wine "$clients/lua/lua.exe" "$@"; }
lua_bundle() { wine "$bin/lua_bundle.exe" "$@"; }

# The client's own first line, and where it is.
case $client in
  ninja | cmake-ninja) echo "ninja $(ninja --version </dev/null | tr -d '\r'): $clients/ninja/ninja.exe" ;;&
  make | cmake-make) echo "$(make --version </dev/null 2>/dev/null | head -n 1 | tr -d '\r'): $clients/make/make.exe" ;;&
  cmake-*) echo "$(cmake --version </dev/null | head -n 1 | tr -d '\r'): $clients/cmake/bin/cmake.exe" ;;
  lua) echo "$(lua -v </dev/null | tr -d '\r'): $clients/lua/lua.exe" ;;
esac

fail() { echo "FAIL ($client): $*"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/doc_snippet.sh"

# make_project DIR NAME...: a list of the names and three editions of each.
make_project() {
  local dir=$1 name suffix
  shift
  mkdir -p "$dir/Lua"
  { echo "return {"; for name; do echo "  \"$name\","; done; echo "}"; } >"$dir/Lua/Lua.lua"
  for name; do
    mkdir -p "$(dirname "$dir/$name")"
    for suffix in "" .eng .eu; do echo "print('$name$suffix')" >"$dir/$name$suffix"; done
  done
}

# expect_fresh SRC [OUT]: the bundles are what a run would write now.
expect_fresh() {
  lua_bundle --check -C "$1" ${2:+-o "$2"} </dev/null || fail "bundles are stale after the build"
}

names=("my script.lua" 'cost$1.lua' 'tag#2.lua')

# Build output of the last step, for the checks that follow. Wine prints a
# line on each volume label make.exe asks for; it says nothing of the build
# and is left out.
out=$work/out
#
# Wine, on a loaded machine, now and then cannot start a program that is
# there, and starts it the next time: cmd.exe then says "Can't recognize
# 'PROGRAM ...' as an internal or external command", make.exe
# "process_begin: CreateProcess(PROGRAM, ...) failed". A step that failed
# on that alone, for a program that exists, is run once more; any other
# failure stands.
step() {
  local status=0 attempt program
  echo "== $*"
  for attempt in 1 2; do
    status=0
    "$@" </dev/null >"$out" 2>&1 || status=$?
    sed -i '/^wine: Read access denied for device /d' "$out"
    cat "$out"
    [ "$status" != 0 ] && [ "$attempt" = 1 ] || break
    program=$(sed -n -e "s/^Can't recognize '\([^ ']*\).*' as an internal or external command.*/\1/p" \
      -e 's/^process_begin: CreateProcess(\([^,]*\),.*) failed\.$/\1/p' "$out" | head -n 1)
    [ -n "$program" ] && [ -e "$(winepath -u "$program" 2>/dev/null)" ] || break
    echo "== Wine could not start $program; once more: $*"
  done
  [ "$status" = 0 ] || fail "'$*' failed"
}
ran_tool() { grep -q "$1" "$out"; }
times_ran() { grep -c "$1" "$out" || true; }

# age_build SOURCES OUTPUT...: as if the last build were long past, every
# file under SOURCES two hours old and the OUTPUTs one hour old. An edit
# made now is then newer than every output on any file system's clock
# (make.exe reads whole seconds), with no waiting, and the other sources
# stay older than the outputs.
age_build() {
  find "$1" -type f -exec touch -d '2 hours ago' {} +
  shift
  touch -c -d '1 hour ago' "$@"
}

# expect_deps OUT_PREFIX SRC_PREFIX NAME...: ninja's deps log, filled from
# the depfile, holds valid deps for each bundle OUT_PREFIX/all_test.lua...:
# the list and every edition of the NAMEs, in list order, each behind
# SRC_PREFIX and each a file. A path split at a blank, or one that kept an
# escape or lost a byte, is not among them. The prefixes end in a slash.
expect_deps() {
  local out_dir=$1 src_dir=$2 name suffix bundle want got dep
  shift 2
  want=$(
    echo "${src_dir}Lua/Lua.lua"
    for name; do for suffix in "" .eng .eu; do echo "$src_dir$name$suffix"; done; done
  )
  ninja -t deps </dev/null | tr -d '\r' >"$work/deps"
  for bundle in all_test.lua all_test.lua.eng all_test.lua.eu; do
    grep -qF "$out_dir$bundle: #deps " "$work/deps" || { cat "$work/deps"; fail "ninja holds no deps of $out_dir$bundle"; }
    got=$(awk -v head="$out_dir$bundle: #deps " '
      index($0, head) == 1 { on = 1; if ($0 !~ /\(VALID\)$/) print "not valid: " $0; next }
      on && $0 == "" { exit }
      on { sub(/^    /, ""); print }' "$work/deps")
    [ "$got" = "$want" ] ||
      { diff <(echo "$want") <(echo "$got") || true; fail "ninja's deps of $out_dir$bundle are not the scripts read"; }
    while IFS= read -r dep; do
      [ -f "$dep" ] || fail "ninja's deps of $out_dir$bundle name '$dep', which is no file"
    done <<<"$got"
  done
}

case $client in
ninja)
  p=$work/p
  make_project "$p" "${names[@]}"
  snippet build.ninja >"$p/build.ninja"
  [ -s "$p/build.ninja" ] || fail "no build.ninja snippet in the manual"
  # A step downstream of one bundle, to see what restat spares. ninja
  # starts commands itself, without a shell: cmd.exe redirects.
  cat >>"$p/build.ninja" <<'NINJA'

rule copy
  command = cmd /c type $in > $out
  description = COPY $out
build copy.lua: copy all_test.lua
NINJA
  cd "$p"
  step ninja
  ran_tool Bundling || fail "first build did not run the tool"
  expect_fresh .
  step ninja
  grep -q "no work to do" "$out" || fail "second build was not a no-op"

  echo "print('edited')" >>'tag#2.lua.eu'  # named by the depfile only
  step ninja
  ran_tool Bundling || fail "an edit to an edition did not rebuild"
  ran_tool COPY && fail "all_test.lua did not change, yet its downstream step ran"
  expect_fresh .

  echo "-- a comment changes no bundle" >>Lua/Lua.lua
  step ninja
  ran_tool Bundling || fail "a list edit did not re-run the tool"
  ran_tool COPY && fail "no bundle changed, yet a downstream step ran"

  # One name added, one removed with its files.
  make_project "$work/new" "my script.lua" 'tag#2.lua' "new.lua"
  cp "$work/new/Lua/Lua.lua" Lua/Lua.lua
  cp "$work/new/new.lua"* .
  rm 'cost$1.lua' 'cost$1.lua.eng' 'cost$1.lua.eu'
  step ninja
  ran_tool Bundling || fail "a new name did not rebuild"
  ran_tool COPY || fail "all_test.lua changed, yet its downstream step did not run"
  expect_fresh .
  step ninja
  grep -q "no work to do" "$out" || fail "build after the change was not a no-op"
  expect_deps "" "" "my script.lua" 'tag#2.lua' "new.lua"
  step ninja
  grep -q "no work to do" "$out" || fail "build after reading the deps was not a no-op"

  # The tool's -C and -o spelt the Windows way, each folder ending in a
  # backslash, on names beyond ASCII and in folders: the depfile names the
  # paths as seen from where ninja runs, and ninja finds each of them.
  t=$work/t
  tree_names=("${names[@]}" 'ü/ß.lua' 'lib/deep/util.lua')
  make_project "$t/proj" "${tree_names[@]}"
  cat >"$t/build.ninja" <<'NINJA'
rule lua_bundle
  command = lua_bundle -q --keep-unchanged -C proj\ -o out\ --depfile=out\bundles.d
  description = Bundling the Lua scripts
  depfile = proj\out\bundles.d
  deps = gcc
  restat = 1

build proj\out\all_test.lua proj\out\all_test.lua.eng proj\out\all_test.lua.eu: lua_bundle proj\Lua\Lua.lua
NINJA
  cd "$t"
  step ninja
  ran_tool Bundling || fail "first build with -C and -o did not run the tool"
  [ -f proj/out/all_test.lua ] && [ ! -e proj/all_test.lua ] || fail "the bundles are not in proj/out/"
  expect_fresh 'proj\' 'out\'
  step ninja
  grep -q "no work to do" "$out" || fail "second build with -C and -o was not a no-op"
  expect_deps proj/out/ proj/ "${tree_names[@]}"

  echo "print('edited')" >>'proj/ü/ß.lua.eng'  # named by the depfile only
  step ninja
  ran_tool Bundling || fail "an edit to an edition beyond ASCII did not rebuild"
  expect_fresh 'proj\' 'out\'
  echo "print('edited')" >>'proj/lib/deep/util.lua.eu'
  step ninja
  ran_tool Bundling || fail "an edit to an edition in a folder did not rebuild"
  expect_fresh 'proj\' 'out\'
  step ninja
  grep -q "no work to do" "$out" || fail "build after the edits with -C and -o was not a no-op"
  expect_deps proj/out/ proj/ "${tree_names[@]}"
  step ninja
  grep -q "no work to do" "$out" || fail "build after reading the deps with -C and -o was not a no-op"
  ;;

make)
  p=$work/p
  make_project "$p" "${names[@]}"
  snippet Makefile >"$p/Makefile"
  [ -s "$p/Makefile" ] || fail "no Makefile snippet in the manual"
  cd "$p"
  step make
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "first build did not run the tool once"
  expect_fresh .
  step make
  [ "$(times_ran 'lua_bundle -q')" = 0 ] || fail "second build ran the tool"

  age_build . all_test.lua all_test.lua.eng all_test.lua.eu bundles.d
  echo "print('edited')" >>'cost$1.lua.eng'
  step make -j4
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "make -j4 did not run the tool exactly once"
  expect_fresh .

  age_build . all_test.lua all_test.lua.eng all_test.lua.eu bundles.d
  make_project "$work/new" "my script.lua" 'tag#2.lua'
  cp "$work/new/Lua/Lua.lua" Lua/Lua.lua
  rm 'cost$1.lua' 'cost$1.lua.eng' 'cost$1.lua.eu'
  step make
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "a deleted script broke or skipped the build"
  expect_fresh .
  step make
  [ "$(times_ran 'lua_bundle -q')" = 0 ] || fail "build after the deletion was not a no-op"

  # Scripts in src/, bundles in out/: the depfile names both as seen from
  # the top, where make runs, so that make matches them to its own paths.
  t=$work/t
  make_project "$t/src" "${names[@]}"
  snippet "Makefile, with -C and -o" >"$t/Makefile"
  [ -s "$t/Makefile" ] || fail "no out-of-tree Makefile snippet in the manual"
  cd "$t"
  step make
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "first build did not run the tool once"
  [ -f out/all_test.lua ] && [ ! -e src/all_test.lua ] || fail "the bundles are not in out/"
  expect_fresh src ../out
  make -q </dev/null 2>/dev/null || fail "make -q finds the fresh bundles out of date"

  age_build src out/all_test.lua out/all_test.lua.eng out/all_test.lua.eu out/bundles.d
  echo "print('edited')" >>'src/tag#2.lua.eu'  # named by the depfile only
  if make -q </dev/null 2>/dev/null; then fail "make -q does not see an edited edition"; fi
  step make
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "an edit did not run the tool once"
  expect_fresh src ../out
  make -q </dev/null 2>/dev/null || fail "make -q finds the rebuilt bundles out of date"
  ;;

cmake-*)
  generator=Ninja make_program=$(winpath "$clients/ninja/ninja.exe")
  if [ "$client" = cmake-make ]; then
    # cmake.exe's Makefiles for make.exe, whose recipes cmd.exe runs.
    generator="MinGW Makefiles" make_program=$(winpath "$clients/make/make.exe")
  fi
  src=$work/src build=$work/build
  if [ "$generator" = Ninja ]; then
    # CMake rewrites the depfile for ninja and loses the escapes of $ and #.
    all=("my script.lua" other.lua) removed=other.lua
  else
    all=("${names[@]}") removed='cost$1.lua'
  fi
  kept=()
  for name in "${all[@]}"; do [ "$name" = "$removed" ] || kept+=("$name"); done
  make_project "$src" "${all[@]}"
  snippet CMakeLists.txt >"$src/CMakeLists.txt"
  [ -s "$src/CMakeLists.txt" ] || fail "no CMakeLists.txt snippet in the manual"
  mkdir "$build"
  wsrc=$(winpath "$src") wbuild=$(winpath "$build")
  outputs=("$build"/all_test.lua "$build"/all_test.lua.eng "$build"/all_test.lua.eu "$build"/bundles.d)
  # CMake's own stamps in the build folder are prerequisites of the
  # bundles too (CMakeFiles/bundles.dir/compiler_depend.ts with make.exe):
  # they age with the sources, or they alone would rebuild after any edit.
  step cmake -S "$wsrc" -B "$wbuild" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program"
  step cmake --build "$wbuild"
  ran_tool Bundling || fail "first build did not run the tool"
  for b in all_test.lua all_test.lua.eng all_test.lua.eu; do
    [ -f "$build/$b" ] || fail "$b is not in the build folder"
    [ -e "$src/$b" ] && fail "$b was written into the source tree"
  done
  expect_fresh "$wsrc" "$wbuild"
  step cmake --build "$wbuild"
  ran_tool Bundling && fail "second build ran the tool"

  age_build "$work" "${outputs[@]}"
  echo "print('edited')" >>"$src/my script.lua.eu"
  step cmake --build "$wbuild"
  ran_tool Bundling || fail "an edit to an edition did not rebuild"
  expect_fresh "$wsrc" "$wbuild"
  step cmake --build "$wbuild"
  ran_tool Bundling && fail "build after the edit ran the tool"

  # One name taken off the list, its three files deleted.
  age_build "$work" "${outputs[@]}"
  make_project "$work/new" "${kept[@]}"
  cp "$work/new/Lua/Lua.lua" "$src/Lua/Lua.lua"
  rm "$src/$removed" "$src/$removed.eng" "$src/$removed.eu"
  step cmake --build "$wbuild"
  ran_tool Bundling || fail "a removed name did not rebuild"
  expect_fresh "$wsrc" "$wbuild"
  step cmake --build "$wbuild"
  ran_tool Bundling && fail "build after the removal ran the tool"
  # The scripts still on the list are still seen.
  age_build "$work" "${outputs[@]}"
  echo "print('edited')" >>"$src/my script.lua"
  step cmake --build "$wbuild"
  ran_tool Bundling || fail "an edit after the removal did not rebuild"
  expect_fresh "$wsrc" "$wbuild"
  step cmake --build "$wbuild"
  ran_tool Bundling && fail "build after the last edit ran the tool"
  ;;

lua)
  # The third script calls a function of the first that fails. Lua, given
  # the scripts themselves, names their own lines; the bundle's message and
  # traceback through the filter must be those very bytes, with the CR LF
  # that lua.exe's text-mode output ends each line with.
  top=$work/l
  # Long enough that Lua shortens it to "...tail", spelt with backslashes.
  long='a folder with a rather long name\and another one below it'
  p=$top/${long//\\//}/game
  mkdir -p "$p/Lua"
  printf 'return {\n  "first.lua",\n  "second.lua",\n  "third.lua",\n}\n' >"$p/Lua/Lua.lua"
  for suffix in "" .eng .eu; do
    printf -- '-- A function that fails.\nfunction fail_hard(what)\n  error("cannot " .. what)\nend\n' \
      >"$p/first.lua$suffix"
    printf 'local filler = 1\nlocal more = 2\n' >"$p/second.lua$suffix"
    printf -- '-- Calls into the first script.\nlocal function go()\n  fail_hard("go on")\nend\ngo()\n' \
      >"$p/third.lua$suffix"
  done
  cd "$p"
  step lua_bundle -q
  for bundle in all_test.lua all_test.lua.eng all_test.lua.eu; do
    suffix=${bundle#all_test.lua}
    echo "== $bundle"
    cd "$p"
    status=0
    lua -e "dofile[[first.lua$suffix]]" "third.lua$suffix" </dev/null >"$work/alone" 2>&1 || status=$?
    [ "$status" = 1 ] || { cat "$work/alone"; fail "lua.exe ran the scripts with status $status, not 1"; }
    grep -q "first.lua$suffix:3: cannot go on" "$work/alone" || { cat "$work/alone"; fail "lua.exe did not fail where the script does"; }
    grep -q $'\r$' "$work/alone" || fail "lua.exe did not end its lines with CR LF"
    cat "$work/alone"

    status=0
    lua "$bundle" </dev/null >"$work/bundled" 2>&1 || status=$?
    [ "$status" = 1 ] || { cat "$work/bundled"; fail "lua.exe ran $bundle with status $status, not 1"; }
    grep -q "$bundle:5: cannot go on" "$work/bundled" || { cat "$work/bundled"; fail "lua.exe did not name $bundle:5"; }
    { lua "$bundle" </dev/null 2>&1 || true; } | lua_bundle --locate - >"$work/located" ||
      fail "lua_bundle --locate - failed on lua.exe's output for $bundle"
    grep -q $'\r\r' "$work/located" && fail "lua_bundle --locate - wrote CR CR LF for lua.exe's CR LF"
    cmp "$work/alone" "$work/located" ||
      { od -c "$work/located" | head -n 40; fail "lua_bundle --locate - did not turn $bundle's places into the scripts' lines"; }
    lua_bundle --locate - <"$work/bundled" >"$work/located" ||
      fail "lua_bundle --locate - failed on a file of lua.exe's output for $bundle"
    cmp "$work/alone" "$work/located" || fail "lua_bundle --locate - reading a file did not give the scripts' lines"

    # From the top, through the long path: Lua prints the bundle's tail,
    # which the filter finds below the working folder, and names the
    # scripts from there, where the user stands.
    from_top=${long//\\//}/game
    sed -e "s|first\.lua|$from_top/first.lua|g" -e "s|third\.lua|$from_top/third.lua|g" \
      "$work/alone" >"$work/alone-from-top"
    cd "$top"
    { lua "$long\\game\\$bundle" </dev/null 2>&1 || true; } >"$work/bundled"
    grep -F "\\game\\$bundle:5: cannot go on" "$work/bundled" | grep -qF ': ...' ||
      { cat "$work/bundled"; fail "lua.exe did not name $bundle by its tail"; }
    lua_bundle --locate - <"$work/bundled" >"$work/located" ||
      fail "lua_bundle --locate - failed on lua.exe's output for the tail of $bundle"
    cmp "$work/alone-from-top" "$work/located" ||
      { cat "$work/bundled"; od -c "$work/located" | head -n 40; fail "lua_bundle --locate - did not find $bundle by its tail"; }
  done
  ;;
esac
echo "PASS ($client)"
