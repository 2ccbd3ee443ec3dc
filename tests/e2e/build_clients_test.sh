#!/usr/bin/env bash
# Runs the manual's build snippets with the real clients: ninja, GNU make
# (plain, out of tree, and with a stamp that spares the steps after a bundle
# that did not change), CMake with its Ninja and Unix Makefiles generators,
# Meson with ninja, SCons and tup, on a small project whose script names
# hold a space, `$` and `#` (SCons's hold no blank and no `#`, which its
# depfile reader cannot take). Each build must also fail, under --strict, on
# the lists that would otherwise give short or empty bundles with a warning.
#
#   build_clients_test.sh CLIENT TOOL SOURCE_DIR
#
# CLIENT is ninja, make, make-tree, make-stamp, cmake-ninja, cmake-make,
# meson, scons or tup.
#
# LUA_BUNDLE_TEST_NINJA, LUA_BUNDLE_TEST_MAKE and LUA_BUNDLE_TEST_CMAKE, when
# set, name the client programs to run instead of those on PATH, so that CI
# can try Debian's and newer ones (tests/e2e/get_linux_clients.sh).
#
# Exits 77 (skipped) when the client is not installed, and for tup where it
# cannot mount FUSE (as an unprivileged user, say).
set -euo pipefail
client=$1 tool=$(realpath "$2") root=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
ln -s "$tool" "$bin/lua_bundle"
# The snippets call the clients by name: a chosen one goes first on PATH
# under that name. CMake's Makefile generator looks for gmake before make.
choose() {
  local program=$1 name
  shift
  [ -n "$program" ] || return 0
  [ -x "$program" ] || { echo "$program is not a program"; exit 1; }
  for name; do ln -s "$(realpath "$program")" "$bin/$name"; done
}
choose "${LUA_BUNDLE_TEST_NINJA:-}" ninja
choose "${LUA_BUNDLE_TEST_MAKE:-}" make gmake
choose "${LUA_BUNDLE_TEST_CMAKE:-}" cmake
export PATH="$bin:$PATH"

need() { command -v "$1" >/dev/null || { echo "$1 is not installed: skipped"; exit 77; }; }
case $client in
  ninja) need ninja ;;
  make | make-tree | make-stamp) need make ;;
  cmake-ninja) need cmake; need ninja ;;
  cmake-make) need cmake; need make ;;
  meson) need meson; need ninja ;;
  scons) need scons ;;
  tup) need tup ;;
  *) echo "unknown client $client"; exit 2 ;;
esac
case $client in
  ninja | cmake-ninja | meson) echo "ninja $(ninja --version): $(realpath "$(command -v ninja)")" ;;&
  make | make-tree | make-stamp | cmake-make) echo "$(make --version | head -n 1): $(realpath "$(command -v make)")" ;;&
  cmake-*) echo "$(cmake --version | head -n 1): $(realpath "$(command -v cmake)")" ;;&
  meson) echo "meson $(meson --version): $(realpath "$(command -v meson)")" ;;&
  scons) echo "$(scons --version | grep -m 1 -o 'SCons: v[^,]*'): $(realpath "$(command -v scons)")" ;;&
  tup) echo "$(tup --version): $(realpath "$(command -v tup)")" ;;&
  *) ;;
esac

fail() { echo "FAIL ($client): $*"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/doc_snippet.sh"
source "$(dirname "${BASH_SOURCE[0]}")/bad_lists.sh"

# make_project DIR NAME...: a list of the names and three editions of each.
make_project() {
  local dir=$1 name suffix
  shift
  mkdir -p "$dir/Lua"
  { echo "return {"; for name; do echo "  \"$name\","; done; echo "}"; } >"$dir/Lua/Lua.lua"
  for name; do
    for suffix in "" .eng .eu; do echo "print('$name$suffix')" >"$dir/$name$suffix"; done
  done
}

# expect_fresh SRC [OUT]: the bundles are what a run would write now.
expect_fresh() {
  lua_bundle --check -C "$1" ${2:+-o "$2"} || fail "bundles are stale after the build"
}

names=("my script.lua" 'cost$1.lua' 'tag#2.lua')

# Build output of the last step, for the checks that follow.
out=$work/out
step() {
  echo "== $*"
  "$@" >"$out" 2>&1 || { cat "$out"; fail "'$*' failed"; }
  cat "$out"
}
ran_tool() { grep -q "$1" "$out"; }
times_ran() { grep -c "$1" "$out" || true; }
# fails BUILD...: the build step fails; its output is kept for the checks.
fails() {
  echo "== $* (must fail)"
  if "$@" >"$out" 2>&1; then cat "$out"; fail "'$*' succeeded"; fi
  cat "$out"
}

# tup moves the outputs of a failed command aside and back, which moves
# their change times: for tup, identity leaves those out.
[ "$client" != tup ] || identity_format='%i %s %y'

# rewrite FILE COMMAND...: runs the COMMAND, which rewrites FILE; for tup,
# so that FILE's times leave the second of its last change. tup 0.7.11
# knows a changed file by its times in whole seconds, so a file rewritten
# within the second of its last look goes unseen. Waiting on the clock
# alone is not enough: the kernel stamps files from a coarse clock that
# can lag `date` by a tick, so the times are checked after and, while
# still in the old second, touched again.
rewrite() {
  local file=$1 last
  shift
  [ "$client" = tup ] || { "$@"; return; }
  last=$(stat -c '%Y %Z' "$file" | awk '{ print ($1 > $2) ? $1 : $2 }')
  while [ "$(date +%s)" -le "$last" ]; do sleep 0.05; done
  "$@"
  while ! stat -c '%Y %Z' "$file" | awk -v last="$last" '{ exit !($1 > last && $2 > last) }'; do
    sleep 0.05
    touch "$file"
  done
}

# refuses_bad_lists LIST NAME1 NAME2 BUILD...: with each bad list in place
# of LIST, BUILD fails on --strict and leaves every file of $outputs as it
# was; with LIST back, BUILD succeeds and the bundles are fresh ($fresh
# holds the arguments of expect_fresh), and with $kept_by_good_build set
# the outputs are still as they were. A build whose recipe lost --strict
# succeeds on each bad list.
outputs=() fresh=(.) kept_by_good_build=
refuses_bad_lists() {
  local list=$1 first=$2 second=$3 n before
  shift 3
  cp "$list" "$work/list.good"
  before=$(identity "${outputs[@]}")
  for ((n = 1; n <= bad_lists; n++)); do
    rewrite "$list" bad_list "$n" "$list" "$first" "$second"
    fails "$@"
    grep -q "^lua_bundle: --strict: 1 warning taken as an error" "$out" ||
      fail "bad list $n: the build did not fail on --strict"
    [ "$(identity "${outputs[@]}")" = "$before" ] ||
      { diff <(echo "$before") <(identity "${outputs[@]}") || true; fail "bad list $n: the failed build changed an output"; }
  done
  rewrite "$list" cp "$work/list.good" "$list"
  step "$@"
  expect_fresh "${fresh[@]}"
  if [ -n "$kept_by_good_build" ]; then
    [ "$(identity "${outputs[@]}")" = "$before" ] ||
      { diff <(echo "$before") <(identity "${outputs[@]}") || true; fail "the good build after the bad lists replaced an output"; }
  fi
}

# age_build SOURCES OUTPUT...: as if the last build were long past, every
# file under SOURCES two hours old and the OUTPUTs one hour old. An edit
# made now is then newer than every output on any file system's clock, with
# no waiting, and the other sources stay older than the outputs.
age_build() {
  find "$1" -type f -exec touch -d '2 hours ago' {} +
  shift
  touch -c -d '1 hour ago' "$@"
}

case $client in
ninja)
  p=$work/p
  make_project "$p" "${names[@]}"
  snippet build.ninja >"$p/build.ninja"
  [ -s "$p/build.ninja" ] || fail "no build.ninja snippet in the manual"
  same_in_readme build.ninja
  # A step downstream of one bundle, to see what restat spares.
  cat >>"$p/build.ninja" <<'NINJA'

rule copy
  command = cp $in $out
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

  # The bundles are left as they were by the good build after the bad lists
  # too: restat spares the copy.
  outputs=(all_test.lua all_test.lua.eng all_test.lua.eu copy.lua)
  kept_by_good_build=1
  refuses_bad_lists Lua/Lua.lua "my script.lua" 'tag#2.lua' ninja
  ran_tool COPY && fail "the good build after the bad lists ran the copy"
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

  outputs=(all_test.lua all_test.lua.eng all_test.lua.eu bundles.d)
  age_build . "${outputs[@]}"
  refuses_bad_lists Lua/Lua.lua "my script.lua" 'tag#2.lua' make
  ;;

make-tree)
  # Scripts in src/, bundles in out/: the depfile names both as seen from
  # the top, where make runs, so that make matches them to its own paths.
  p=$work/p
  make_project "$p/src" "${names[@]}"
  snippet "Makefile, with -C and -o" >"$p/Makefile"
  [ -s "$p/Makefile" ] || fail "no out-of-tree Makefile snippet in the manual"
  cd "$p"
  step make
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "first build did not run the tool once"
  [ -f out/all_test.lua ] && [ ! -e src/all_test.lua ] || fail "the bundles are not in out/"
  expect_fresh src ../out
  make -q || fail "make -q finds the fresh bundles out of date"

  age_build src out/all_test.lua out/all_test.lua.eng out/all_test.lua.eu out/bundles.d
  echo "print('edited')" >>'src/tag#2.lua.eu'  # named by the depfile only
  if make -q; then fail "make -q does not see an edited edition"; fi
  step make
  [ "$(times_ran 'lua_bundle -q')" = 1 ] || fail "an edit did not run the tool once"
  expect_fresh src ../out
  make -q || fail "make -q finds the rebuilt bundles out of date"

  outputs=(out/all_test.lua out/all_test.lua.eng out/all_test.lua.eu out/bundles.d) fresh=(src ../out)
  age_build src "${outputs[@]}"
  refuses_bad_lists src/Lua/Lua.lua "my script.lua" 'tag#2.lua' make
  ;;

make-stamp)
  # A step downstream of each bundle, its copy in copies/: only the copy of
  # a bundle that changed may run again.
  p=$work/p
  make_project "$p" "${names[@]}"
  snippet "Makefile, without re-runs" >"$p/Makefile"
  [ -s "$p/Makefile" ] || fail "no 'Makefile, without re-runs' snippet in the manual"
  cat >>"$p/Makefile" <<'MAKE'

all: copies/all_test.lua copies/all_test.lua.eng copies/all_test.lua.eu
copies/%: % | copies
	cp $< $@
copies:
	mkdir copies
MAKE
  cd "$p"
  bundles=(all_test.lua all_test.lua.eng all_test.lua.eu)
  built=("${bundles[@]}" copies/all_test.lua copies/all_test.lua.eng copies/all_test.lua.eu
    bundles.d bundles.stamp bundles.stamp.d)
  # copied ONLY...: the last build copied exactly these bundles.
  copied() {
    local want got
    want=$(for b; do echo "cp $b copies/$b"; done)
    got=$(grep '^cp ' "$out" || true)
    [ "$got" = "$want" ] || fail "the build copied [${got//$'\n'/, }], not [${want//$'\n'/, }]"
  }
  # no_op WHAT: WHAT, a make run, has nothing to do.
  no_op() {
    step make
    grep -qx "make: Nothing to be done for 'all'." "$out" || fail "$1 was not a no-op"
  }
  step make
  [ "$(times_ran '^lua_bundle -q')" = 1 ] || fail "first build did not run the tool once"
  copied "${bundles[@]}"
  expect_fresh .
  no_op "second build"
  # As the manual says: make -q and make -n cannot see through the empty
  # recipes, though nothing would run.
  if make -q; then fail "make -q answers 0; the manual says 1"; fi
  make -n >"$out"
  grep -qx "cp all_test.lua copies/all_test.lua" "$out" || fail "make -n lists no copy; the manual says it does"
  grep -q "lua_bundle" "$out" && fail "make -n would run the tool after a build"
  # The editions have empty recipes: make looks for no built-in rule to make
  # them with, which at thousands of scripts is most of a build's time.
  make -d >"$out"
  for name in "${names[@]}"; do
    for suffix in "" .eng .eu; do
      grep -qF "Looking for an implicit rule for '$name$suffix'." "$out" &&
        fail "make looks for a built-in rule to make $name$suffix with"
    done
  done

  # An edit to one edition: the tool runs once and only that bundle is
  # copied again; the other two are left as they were, and so are their
  # copies.
  # all_test.lua, the first bundle make meets, is the one whose time a
  # cleverer recipe would read too early.
  for edit in 'cost$1.lua.eng:all_test.lua.eng:make' 'tag#2.lua:all_test.lua:make -j4'; do
    IFS=: read -r edition bundle build <<<"$edit"
    age_build . "${built[@]}"
    untouched=()
    for b in "${bundles[@]}"; do [ "$b" = "$bundle" ] || untouched+=("$b" "copies/$b"); done
    before=$(identity "${untouched[@]}")
    echo "print('edited')" >>"$edition"
    step $build
    [ "$(times_ran '^lua_bundle -q')" = 1 ] || fail "$build did not run the tool once after an edit to $edition"
    copied "$bundle"
    expect_fresh .
    [ "$(identity "${untouched[@]}")" = "$before" ] ||
      fail "an edit to $edition replaced a bundle that did not change, or its copy"
    no_op "the build after an edit to $edition"
  done

  # An edit to the list that changes no bundle runs the tool and no copy.
  age_build . "${built[@]}"
  echo "-- a comment changes no bundle" >>Lua/Lua.lua
  step make
  [ "$(times_ran '^lua_bundle -q')" = 1 ] || fail "a list edit did not run the tool"
  copied

  # One name taken off the list and deleted: the empty rules of the stamp's
  # dependency file keep make going.
  age_build . "${built[@]}"
  make_project "$work/new" "my script.lua" 'tag#2.lua'
  cp "$work/new/Lua/Lua.lua" Lua/Lua.lua
  rm 'cost$1.lua' 'cost$1.lua.eng' 'cost$1.lua.eu'
  step make
  [ "$(times_ran '^lua_bundle -q')" = 1 ] || fail "a deleted script broke or skipped the build"
  copied "${bundles[@]}"
  expect_fresh .
  no_op "the build after the deletion"

  # A failed run leaves the stamp old: the next build tries again. The good
  # build after the bad lists rewrites the stamp and nothing else.
  outputs=("${built[@]:0:7}") kept_by_good_build=1
  age_build . "${built[@]}"
  bad_list 2 Lua/Lua.lua "my script.lua" 'tag#2.lua'
  fails make
  fails make
  grep -q '^lua_bundle -q' "$out" || fail "the build after a failed one did not run the tool again"
  cp "$work/new/Lua/Lua.lua" Lua/Lua.lua
  age_build . "${built[@]}"
  refuses_bad_lists Lua/Lua.lua "my script.lua" 'tag#2.lua' make
  copied
  ;;

cmake-*)
  generator=Ninja make_program=$(command -v ninja)
  if [ "$client" = cmake-make ]; then
    generator="Unix Makefiles" make_program=$(command -v make)
  fi
  cmake_version=$(cmake --version | sed -n '1s/^cmake version //p')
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
  outputs=("$build"/all_test.lua "$build"/all_test.lua.eng "$build"/all_test.lua.eu "$build"/bundles.d)
  step cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program"
  step cmake --build "$build"
  ran_tool Bundling || fail "first build did not run the tool"
  for b in all_test.lua all_test.lua.eng all_test.lua.eu; do
    [ -f "$build/$b" ] || fail "$b is not in the build folder"
    [ -e "$src/$b" ] && fail "$b was written into the source tree"
  done
  expect_fresh "$src" "$build"
  step cmake --build "$build"
  ran_tool Bundling && fail "second build ran the tool"

  # The whole work folder is aged, CMake's own stamps in the build folder with
  # the sources: a stamp newer than the bundles would rebuild them on any
  # edit, depfile or not.
  age_build "$work" "${outputs[@]}"
  echo "print('edited')" >>"$src/my script.lua.eu"
  step cmake --build "$build"
  ran_tool Bundling || fail "an edit to an edition did not rebuild"
  expect_fresh "$src" "$build"
  step cmake --build "$build"
  ran_tool Bundling && fail "build after the edit ran the tool"

  # One name taken off the list, its three files deleted.
  age_build "$work" "${outputs[@]}"
  make_project "$work/new" "${kept[@]}"
  cp "$work/new/Lua/Lua.lua" "$src/Lua/Lua.lua"
  rm "$src/$removed" "$src/$removed.eng" "$src/$removed.eu"
  step cmake --build "$build"
  ran_tool Bundling || fail "a removed name did not rebuild"
  expect_fresh "$src" "$build"
  step cmake --build "$build"
  if ran_tool Bundling; then
    # CMake 3 keeps the removed scripts among the prerequisites of its
    # Makefiles (CMakeFiles/bundles.dir/compiler_depend.internal), and the
    # empty rules for them make every build run the tool again; 4.0 drops
    # them. The `depend` target rescans and cures it.
    [ "$generator" = "Unix Makefiles" ] && [ "${cmake_version%%.*}" -lt 4 ] ||
      fail "build after the removal ran the tool"
    echo "NOTE ($client): CMake $cmake_version runs the tool on every build after a removal;" \
      "cmake --build BUILD --target depend ends it"
    step cmake --build "$build" --target depend
    step cmake --build "$build"
    expect_fresh "$src" "$build"
    step cmake --build "$build"
    ran_tool Bundling && fail "the build still ran the tool after --target depend"
  fi
  # The scripts still on the list are still seen.
  age_build "$work" "${outputs[@]}"
  echo "print('edited')" >>"$src/my script.lua"
  step cmake --build "$build"
  ran_tool Bundling || fail "an edit after the removal did not rebuild"
  expect_fresh "$src" "$build"
  step cmake --build "$build"
  ran_tool Bundling && fail "build after the last edit ran the tool"

  age_build "$work" "${outputs[@]}"
  fresh=("$src" "$build")
  refuses_bad_lists "$src/Lua/Lua.lua" "${kept[0]}" "${kept[0]}" cmake --build "$build"
  ;;

meson)
  # Meson writes the ninja file; a step downstream of each bundle, its copy,
  # shows what restat spares. Each build's steps are named by their
  # descriptions: "Generating bundles ..." is the tool.
  src=$work/src build=$work/build
  make_project "$src" "${names[@]}"
  snippet meson.build >"$src/meson.build"
  [ -s "$src/meson.build" ] || fail "no meson.build snippet in the manual"
  cat >>"$src/meson.build" <<'MESON'

foreach i : [0, 1, 2]
  custom_target('copy@0@'.format(i), input: bundles[i], output: '@PLAINNAME@.copy',
    command: ['cp', '@INPUT@', '@OUTPUT@'], build_by_default: true)
endforeach
MESON
  bundles=("$build"/all_test.lua "$build"/all_test.lua.eng "$build"/all_test.lua.eu)
  # ran STEP...: the last build ran exactly these steps, in any order.
  ran() {
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(sed -n 's/^\[[0-9]*\/[0-9]*\] Generating \([^ ]*\) with a custom command$/\1/p' "$out" | sort)
    [ "$got" = "$want" ] || fail "the build ran [${got//$'\n'/, }], not [${want//$'\n'/, }]"
  }
  step meson setup "$build" "$src"
  cd "$build"
  step ninja
  ran bundles copy0 copy1 copy2
  for b in "${bundles[@]}"; do [ -e "$src/${b##*/}" ] && fail "${b##*/} was written into the source tree"; done
  expect_fresh "$src" "$build"
  step ninja
  grep -qx "ninja: no work to do." "$out" || fail "second build was not a no-op"

  # ninja holds what the depfile said: the list and every edition, in list
  # order, as the -C folder spells them.
  expect_deps() {
    local want got name suffix
    want=$(
      echo ../src/Lua/Lua.lua
      for name; do for suffix in "" .eng .eu; do echo "../src/$name$suffix"; done; done
    )
    got=$(ninja -t deps all_test.lua | sed -n 's/^    //p')
    [ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") || true; fail "ninja's deps of all_test.lua are not the scripts read"; }
  }
  expect_deps "${names[@]}"

  echo "print('edited')" >>"$src/tag#2.lua.eu"  # named by the depfile only
  before=$(identity "${bundles[@]:0:2}")
  step ninja
  ran bundles copy2
  [ "$(identity "${bundles[@]:0:2}")" = "$before" ] || fail "an edit to one edition replaced another bundle"
  expect_fresh "$src" "$build"
  step ninja
  grep -qx "ninja: no work to do." "$out" || fail "the build after an edit was not a no-op"

  echo "-- a comment changes no bundle" >>"$src/Lua/Lua.lua"
  step ninja
  ran bundles

  # One name added, one removed with its files.
  make_project "$work/new" "my script.lua" 'tag#2.lua' "new.lua"
  cp "$work/new/Lua/Lua.lua" "$src/Lua/Lua.lua"
  cp "$work/new/new.lua"* "$src"
  rm "$src/cost\$1.lua" "$src/cost\$1.lua.eng" "$src/cost\$1.lua.eu"
  step ninja
  ran bundles copy0 copy1 copy2
  expect_fresh "$src" "$build"
  expect_deps "my script.lua" 'tag#2.lua' "new.lua"
  step ninja
  grep -qx "ninja: no work to do." "$out" || fail "the build after the change was not a no-op"

  outputs=("${bundles[@]/%/.copy}" "${bundles[@]}") fresh=("$src" "$build") kept_by_good_build=1
  refuses_bad_lists "$src/Lua/Lua.lua" "my script.lua" 'tag#2.lua' ninja
  ran bundles
  ;;

scons)
  # SCons's depfile reader splits at blanks and keeps escapes: its project
  # has a `$` but no blank and no `#` in its names. A step downstream of
  # each bundle, its copy, shows what SCons runs again.
  p=$work/p
  scons_names=(my_script.lua 'cost$1.lua' tag_2.lua)
  make_project "$p" "${scons_names[@]}"
  snippet SConstruct >"$p/SConstruct"
  [ -s "$p/SConstruct" ] || fail "no SConstruct snippet in the manual"
  cat >>"$p/SConstruct" <<'SCONS'

for bundle in bundles[:3]:
    env.Command(str(bundle) + '.copy', bundle, Copy('$TARGET', '$SOURCE'))
SCONS
  cd "$p"
  bundles=(all_test.lua all_test.lua.eng all_test.lua.eu)
  # copied ONLY...: the last build ran the tool RUNS times and copied
  # exactly these bundles.
  ran() {
    local runs=$1 want got
    shift
    [ "$(times_ran '^lua_bundle -q')" = "$runs" ] || fail "the build ran the tool $(times_ran '^lua_bundle -q') times, not $runs"
    want=$(for b; do echo "Copy(\"$b.copy\", \"$b\")"; done)
    got=$(grep '^Copy(' "$out" | sort || true)
    [ "$got" = "$want" ] || fail "the build ran [${got//$'\n'/, }], not [${want//$'\n'/, }]"
  }
  quiet() { grep -qx "scons: \`.' is up to date." "$out" || fail "$1 was not a no-op"; }
  step scons -Q
  ran 1 "${bundles[@]}"
  expect_fresh .
  # The depfile is read before the tool runs: the second build finds the
  # editions new among the bundles' prerequisites and runs it once more.
  before=$(identity "${bundles[@]}")
  step scons -Q
  ran 1
  [ "$(identity "${bundles[@]}")" = "$before" ] || fail "the second build replaced a bundle"
  step scons -Q
  quiet "the third build"

  # Precious keeps the bundles for --keep-unchanged: the two that do not
  # change stay the same files, with the same times.
  echo "print('edited')" >>'cost$1.lua.eng'  # named by the depfile only
  before=$(identity all_test.lua all_test.lua.eu)
  step scons -Q
  ran 1 all_test.lua.eng
  [ "$(identity all_test.lua all_test.lua.eu)" = "$before" ] || fail "an edit to one edition replaced another bundle"
  expect_fresh .
  step scons -Q
  quiet "the build after an edit"

  echo "-- a comment changes no bundle" >>Lua/Lua.lua
  step scons -Q
  ran 1

  # One name taken off the list and deleted: the depfile still names it, and
  # SCons stops at it until the depfile is deleted; then the tool runs, and
  # once more on the next build, as after the first.
  make_project "$work/new" my_script.lua 'cost$1.lua'
  cp "$work/new/Lua/Lua.lua" Lua/Lua.lua
  rm tag_2.lua tag_2.lua.eng tag_2.lua.eu
  fails scons -Q
  grep -q "Explicit dependency \`tag_2.lua' not found" "$out" || fail "SCons did not stop where the manual says"
  rm bundles.d
  step scons -Q
  ran 1 "${bundles[@]}"
  expect_fresh .
  step scons -Q
  ran 1
  step scons -Q
  quiet "the build after the deletion"

  outputs=("${bundles[@]}" "${bundles[@]/%/.copy}" bundles.d) kept_by_good_build=1
  # The list put back is the list of the last good build: SCons, going by
  # content, has nothing to do.
  refuses_bad_lists Lua/Lua.lua my_script.lua 'cost$1.lua' scons -Q
  quiet "the good build after the bad lists"
  ;;

tup)
  # tup mounts FUSE to see what a command reads: where it cannot, there is
  # nothing to test. A trivial project says whether it can.
  [ -r /dev/fuse ] && [ -w /dev/fuse ] ||
    { echo "tup needs FUSE, and /dev/fuse is not open to $(id -un): skipped"; exit 77; }
  mkdir "$work/probe"
  echo ': |> echo probe > %o |> probe.txt' >"$work/probe/Tupfile"
  if ! (cd "$work/probe" && tup init && tup) >"$out" 2>&1; then
    cat "$out"
    echo "tup cannot mount FUSE here: skipped"
    exit 77
  fi

  # A step downstream of each bundle, its copy, shows what the o flag
  # spares. Steps are named by their display texts.
  p=$work/p
  make_project "$p" "${names[@]}"
  snippet Tupfile >"$p/Tupfile"
  [ -s "$p/Tupfile" ] || fail "no Tupfile snippet in the manual"
  echo ': foreach all_test.lua all_test.lua.eng all_test.lua.eu |> ^ COPY %f^ cp %f %o |> %f.copy' >>"$p/Tupfile"
  cd "$p"
  bundles=(all_test.lua all_test.lua.eng all_test.lua.eu)
  # ran STEP...: the last build ran exactly these steps, in any order.
  ran() {
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(sed -n 's/^ *[~0-9]*%  *[0-9]*) \[[0-9.]*s\] \(Bundling the Lua scripts\|COPY .*\)$/\1/p' "$out" | sort)
    [ "$got" = "$want" ] || fail "the build ran [${got//$'\n'/, }], not [${want//$'\n'/, }]"
  }
  # expect_inputs NAME...: tup holds as the inputs of the tool's rule the
  # list and every edition of the NAMEs, and nothing else.
  expect_inputs() {
    local want got name suffix
    want=$(
      echo Lua.lua
      for name; do for suffix in "" .eng .eu; do echo "$name$suffix"; done; done
    )
    want=$(sort <<<"$want")
    tup graph . >"$work/graph"
    # A node: node_ID [label="NAME\nID" ...]; an input of the rule:
    # node_RULE -> node_ID [dir=back...].
    got=$(awk '
      match($0, /^\tnode_[0-9]+ \[label="/) {
        id = substr($1, 6); label = substr($0, RLENGTH + 1); sub(/\\n[0-9]+".*/, "", label); name[id] = label
      }
      $2 == "->" && $4 ~ /^\[dir=back/ { from[++n] = substr($1, 6); to[n] = substr($3, 6) }
      END {
        for (i = 1; i <= n; i++) if (name[from[i]] == "Bundling the Lua scripts") print name[to[i]]
      }' "$work/graph" | sort)
    [ "$got" = "$want" ] ||
      { diff <(echo "$want") <(echo "$got") || true; fail "tup's inputs of the rule are not the list and the editions"; }
  }
  step tup init
  step tup
  ran "Bundling the Lua scripts" "COPY all_test.lua" "COPY all_test.lua.eng" "COPY all_test.lua.eu"
  expect_fresh .
  expect_inputs "${names[@]}"
  step tup
  ran

  rewrite 'tag#2.lua.eu' eval "echo \"print('edited')\" >>'tag#2.lua.eu'"
  step tup
  ran "Bundling the Lua scripts" "COPY all_test.lua.eu"
  expect_fresh .
  step tup
  ran

  rewrite Lua/Lua.lua eval 'echo "-- a comment changes no bundle" >>Lua/Lua.lua'
  step tup
  ran "Bundling the Lua scripts"

  # One name added, one removed with its files.
  make_project "$work/new" "my script.lua" 'tag#2.lua' "new.lua"
  rewrite Lua/Lua.lua cp "$work/new/Lua/Lua.lua" Lua/Lua.lua
  cp "$work/new/new.lua"* .
  rm 'cost$1.lua' 'cost$1.lua.eng' 'cost$1.lua.eu'
  step tup
  ran "Bundling the Lua scripts" "COPY all_test.lua" "COPY all_test.lua.eng" "COPY all_test.lua.eu"
  expect_fresh .
  expect_inputs "my script.lua" 'tag#2.lua' "new.lua"
  step tup
  ran

  # With the o flag tup keeps the old outputs of a command that fails (it
  # deletes them without). The good list back, the bundles come out the
  # same, yet tup runs the copies again too.
  outputs=("${bundles[@]}" "${bundles[@]/%/.copy}")
  refuses_bad_lists Lua/Lua.lua "my script.lua" 'tag#2.lua' tup
  ran "Bundling the Lua scripts" "COPY all_test.lua" "COPY all_test.lua.eng" "COPY all_test.lua.eu"
  ;;
esac
echo "PASS ($client)"
