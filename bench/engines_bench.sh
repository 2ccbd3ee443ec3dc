#!/usr/bin/env bash
# What each build engine adds to the tool: on a generated project of NAMES
# scripts of about SIZE bytes (three editions each), the wall time of a
# plain `lua_bundle -q` run, and of the rebuild each engine does, with the
# manual's recipe, after one script is touched (its time moves, its bytes do
# not) and after one is edited (one byte changes, so one bundle changes).
# Engines: ninja, GNU make (also as `make -r`, without its built-in rules),
# make with the stamp recipe, Meson with ninja, SCons and tup (where it can
# mount FUSE); a missing one gets a row saying so. Every figure is the
# median of ROUNDS runs on a warm page cache.
#
#   bench/engines_bench.sh [--tool build/lua_bundle] [--names 3000] [--size 4096] [--rounds 11]
#
# Prints markdown rows, `| workload | measure | value |`: each engine's time
# and its ratio to the plain run. Works in a temporary folder it deletes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=$root/build/lua_bundle names=3000 size=4096 rounds=11
while (($#)); do
  case $1 in
    --tool) tool=$2 ;;
    --names) names=$2 ;;
    --size) size=$2 ;;
    --rounds) rounds=$2 ;;
    *) echo "usage: $0 [--tool PATH] [--names N] [--size BYTES] [--rounds N]" >&2; exit 2 ;;
  esac
  shift 2
done
[ -x "$tool" ] || { echo "$tool is not a program: build the tool first" >&2; exit 2; }
tool=$(realpath "$tool")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$tool" "$work/bin/lua_bundle"
export PATH="$work/bin:$PATH"
source "$root/tests/e2e/doc_snippet.sh"

# The project: Lua/Lua.lua and scripts/NNN/sNNNNN.lua with its editions,
# each a run of Lua lines cut to SIZE bytes and ending in a line feed.
project=$work/project
mkdir -p "$project/Lua"
awk -v names="$names" -v size="$size" -v dir="$project" 'BEGIN {
  line = "local value = compute(value, 42) -- filler line for size\n"
  body = ""
  while (length(body) < size) body = body line
  list = dir "/Lua/Lua.lua"
  print "-- Generated benchmark list.\nreturn {" > list
  for (i = 0; i < names; i++) {
    name = sprintf("scripts/%03d/s%05d.lua", int(i / 500), i)
    if (i % 500 == 0) system("mkdir -p " dir "/" substr(name, 1, 11))
    print "  \"" name "\"," > list
    split(",.eng,.eu", suffixes, ",")
    for (s = 1; s <= 3; s++) {
      file = dir "/" name suffixes[s]
      printf "%s\n", substr(body, 1, size - 1) > file
      close(file)
    }
  }
  print "}" > list
}'
# The script that is touched and edited: one in the middle of the list.
victim=$(printf 'scripts/%03d/s%05d.lua' $((names / 2 / 500)) $((names / 2)))
workload="$names names × $((size / 1024)) KiB"

# now_ns: the wall clock in nanoseconds, without a process.
now_ns() { local t=${EPOCHREALTIME/./}; echo "${t}000"; }

# median NUMBER...: the median of the numbers.
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ms NANOSECONDS: milliseconds with one decimal.
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }

row() { printf '| %s | %s | %s |\n' "$workload" "$1" "$2"; }

# time_runs BEFORE COMMAND...: the median wall time of ROUNDS runs of the
# COMMAND (its output dropped), each after the BEFORE command, which is not
# timed. A failed run stops the benchmark.
time_runs() {
  local before=$1 start end i times=()
  shift
  for ((i = 0; i < rounds; i++)); do
    eval "$before"
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || { echo "'$*' failed in $PWD" >&2; "$@" >&2 || true; exit 1; }
    end=$(now_ns)
    times+=($((end - start)))
  done
  median "${times[@]}"
}

# tup knows a changed file by its change time in whole seconds: a file
# changed within the second of tup's last look goes unseen, so for tup every
# change waits for the clock to leave that second. The wait is not timed.
whole_seconds=
next_second() {
  [ -n "$whole_seconds" ] || return 0
  while [ "$(date +%s)" -le "$(stat -c %Z "$1")" ]; do sleep 0.02; done
}
touch_victim() { next_second "$victim"; touch "$victim"; }
# The edit flips the first byte between "l" and "L", so that every edit
# changes the bytes and one bundle.
edit_victim() {
  next_second "$victim"
  local first
  first=$(head -c 1 "$victim")
  { [ "$first" = l ] && printf L || printf l; } | dd of="$victim" bs=1 count=1 conv=notrunc status=none
}

cd "$project"
plain=$(time_runs : lua_bundle -q)
rm -f all_test.lua all_test.lua.eng all_test.lua.eu
row "plain \`lua_bundle -q\`" "$(ms "$plain")"

# engine NAME DIR SETUP COMMAND...: in a copy of the project at DIR, runs
# SETUP (writes the recipe, makes the first build), then times the COMMAND
# after a touch and after an edit.
engine() {
  local name=$1 dir=$2 setup=$3 t
  shift 3
  rm -rf "$work/copy"
  cp -a "$project" "$work/copy"
  cd "$work/copy"
  eval "$setup" >/dev/null 2>&1 || { row "$name" "setup failed"; cd "$project"; return; }
  cd "$dir"
  t=$(time_runs touch_victim "$@")
  row "$name: rebuild after touching one script" "$(ms "$t")"
  row "$name: rebuild after touching one script, against the plain run" "$(awk -v a="$t" -v b="$plain" 'BEGIN { printf "%.2f×", a / b }')"
  t=$(time_runs edit_victim "$@")
  row "$name: rebuild after editing one script" "$(ms "$t")"
  row "$name: rebuild after editing one script, against the plain run" "$(awk -v a="$t" -v b="$plain" 'BEGIN { printf "%.2f×", a / b }')"
  cd "$project"
  rm -rf "$work/copy"
}
missing() { row "$1" "not run: $2"; }

if command -v ninja >/dev/null; then
  engine ninja . 'snippet build.ninja >build.ninja && ninja' ninja
else missing ninja "ninja is not installed"; fi

if command -v make >/dev/null; then
  engine make . 'snippet Makefile >Makefile && make' make
  # Without the built-in rules, which make otherwise tries on every edition.
  engine "make -r" . 'snippet Makefile >Makefile && make -r' make -r
  engine "make, stamp recipe" . 'snippet "Makefile, without re-runs" >Makefile && make' make
else missing make "make is not installed"; fi

if command -v meson >/dev/null && command -v ninja >/dev/null; then
  # The victim is a path inside the source folder, the build folder beside it.
  engine "meson + ninja" "$work/copy" 'snippet meson.build >meson.build && meson setup ../build && ninja -C ../build' \
    ninja -C ../build
  rm -rf "$work/build"
else missing "meson + ninja" "meson or ninja is not installed"; fi

if command -v scons >/dev/null; then
  # The second build runs the tool once more, having read the depfile. A
  # touch changes no bytes: SCons, going by content, then runs nothing.
  engine scons . 'snippet SConstruct >SConstruct && scons -Q && scons -Q' scons -Q
else missing scons "scons is not installed"; fi

if ! command -v tup >/dev/null; then
  missing tup "tup is not installed"
elif ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
  missing tup "/dev/fuse is not open to $(id -un)"
else
  whole_seconds=1
  engine tup . 'snippet Tupfile >Tupfile && tup init && tup' tup
fi
