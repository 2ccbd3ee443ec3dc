#!/usr/bin/env bash
# Checks which paths survive a trip through a Makefile-syntax depfile: a
# writer spells each path, and the real ninja (deps = gcc) and GNU make read
# the depfile back. Prints a markdown table, one row per path and role.
#
#   depfile_readback.sh [OPTIONS] NAMES WRITER [ARG...]
#
# NAMES has one path a line, decoded with printf %b (so \t, \x01, \\ work);
# "@WORK@" stands for the case's absolute folder. Further tab-separated
# fields (decoded alike) are decoy files created beside it, for make's
# globbing. Lines starting with # are comments (write a leading # as \x23).
# The writer is called as
#   WRITER [ARG...] DEPFILE NTARGETS TARGET... PREREQUISITE...
# and writes a gcc -MD -MP style depfile; exit 3 means it refuses the path.
#
# Each path is tried in two roles:
#   prerequisite  targets "out dir/all_test.lua", prerequisites
#                 "first.lua PATH last.lua"
#   target        targets "out PATH", prerequisites
#                 "first.lua mid.lua last.lua"
# For every client it checks: the first build runs; the depfile reads back
# (ninja -t deps; make -d and make -p); a second build does nothing; an
# edit to PATH (mid.lua for a target) rebuilds; and for a prerequisite,
# deleting PATH still builds. A cell lists what failed, or says ok; "ok
# as:[X]" means the client read the path as X, its own canonical spelling
# of the same file (ninja drops "." and "x/.." and doubled slashes, make a
# leading "./").
#
# Options:
#   --ninja PATH   a ninja to run (repeatable; default: ninja on PATH)
#   --make PATH    a GNU make to run (repeatable; default: make on PATH)
#   --role ROLE    prerequisite or target (default: both)
#   -j N           cases run at once (default: nproc)
#   -v             add the depfile, escaped, as a last column
#
# Exits 0 when every cell is ok or refused, 1 otherwise, 77 when no client
# is installed.
set -euo pipefail
shopt -s extglob
export LC_ALL=C

ninjas=() makes=() roles=() jobs=$(nproc 2>/dev/null || echo 4) verbose=0
while (($#)); do
  case $1 in
  --ninja) ninjas+=("$2"); shift 2 ;;
  --make) makes+=("$2"); shift 2 ;;
  --role) roles+=("$2"); shift 2 ;;
  -j) jobs=$2; shift 2 ;;
  -v) verbose=1; shift ;;
  --) shift; break ;;
  -*) echo "unknown option $1" >&2; exit 2 ;;
  *) break ;;
  esac
done
(($# >= 2)) || { sed -n '2,/^set /p' "$0" | sed '$d' >&2; exit 2; }
names_file=$1
shift
writer=("$@")
[[ ${writer[0]} == */* ]] && writer[0]=$(realpath "${writer[0]}")
((${#roles[@]})) || roles=(prerequisite target)
if ((${#ninjas[@]} + ${#makes[@]} == 0)); then
  command -v ninja >/dev/null && ninjas=(ninja)
  command -v make >/dev/null && makes=(make)
fi
((${#ninjas[@]} + ${#makes[@]})) || { echo "neither ninja nor make is installed: skipped"; exit 77; }

clients=()
for n in "${ninjas[@]}"; do clients+=("ninja $(command -v "$n")"); done
for m in "${makes[@]}"; do clients+=("make $(command -v "$m")"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A path shown so that it can be pasted back into NAMES: printable ASCII as
# it is, every other byte (and space, `\`, `|`) as \xHH.
visible() {
  od -An -v -tu1 | awk '{
    for (i = 1; i <= NF; i++) {
      v = $i + 0
      if (v > 32 && v < 127 && v != 92 && v != 124) printf "%c", v
      else printf "\\x%02x", v
    }
  }'
}
show() { printf '%s' "$1" | visible; }

# Each case has a folder that holds only what a build there would: the
# files, the build file, the depfile. Logs and the run count live beside it,
# so that make's globbing cannot match them.
runs() { [ -f "$ran" ] && wc -l <"$ran" || echo 0; }

# setup ROLE PATH DECOY...: the files of one case, in the current folder,
# all old. PATH itself exists only as a prerequisite.
setup() {
  local role=$1 path=$2 f
  shift 2
  local files=(first.lua mid.lua last.lua "$@")
  [[ $role == prerequisite ]] && files+=("$path")
  mkdir -p dir
  for f in "${files[@]}"; do
    [[ $f == */* ]] && mkdir -p -- "${f%/*}"
    echo "-- $f" >"$f"
    touch -d '2000-01-01 00:00:00' -- "$f"
  done
}

# first_match PATTERN FILE: its first line holding PATTERN, made visible.
first_match() { { grep -m1 -e "$1" "$2" || true; } | tr -d '\n' | visible; }

# edit FILE: newer than everything built so far.
edit() { echo "-- edited" >>"$1"; touch -d tomorrow -- "$1"; }

# The recipe of both build files: what lua_bundle's rule does to the files.
recipe() { printf "cp depfile.src bundles.d && touch out dir/all_test.lua && echo ran >>'%s'" "$ran"; }

# check_ninja NINJA ROLE PROBE PREREQUISITE...: the cell for one ninja, run
# in the case's folder.
check_ninja() {
  local ninja=$1 role=$2 probe=$3 n got
  shift 3
  local expected=("$@") fails=() notes=() p
  printf '%s\n' 'rule w' "  command = $(recipe)" '  depfile = bundles.d' '  deps = gcc' \
    'build out dir/all_test.lua: w first.lua' >build.ninja
  if ! "$ninja" >"$log" 2>&1; then
    echo "build: $(first_match error "$log")"
    return
  fi
  got=$({ "$ninja" -t deps out || true; } | sed -n 's/^    //p')
  case $(same "$got" "$(printf '%s\n' "${expected[@]}")" "$(for p in "${expected[@]}"; do ninja_canonical "$p"; done)") in
  as) notes+=("as:$(readout "$got")") ;;
  no) fails+=("read:$(readout "$got")") ;;
  esac
  n=$(runs)
  "$ninja" >"$log" 2>&1 && grep -q 'no work to do' "$log" && (($(runs) == n)) || fails+=(noop)
  edit "$probe"
  n=$(runs)
  "$ninja" >"$log" 2>&1 && (($(runs) > n)) || fails+=(edit)
  if [[ $role == prerequisite ]]; then
    rm -f -- "$probe"
    n=$(runs)
    "$ninja" >"$log" 2>&1 && (($(runs) > n)) || fails+=("del:$(first_match error "$log")")
  fi
  verdict "${#fails[@]}" "${fails[@]}" "${notes[@]}"
}

# check_make MAKE ROLE PROBE PATH PREREQUISITE...: the cell for one make.
check_make() {
  local make=$1 role=$2 probe=$3 name=$4 n got line
  shift 4
  local expected=("$@") fails=() notes=() p
  printf '%s\n' 'all: out dir/all_test.lua' 'out dir/all_test.lua &: first.lua' \
    $'\t@'"$(recipe)" '-include bundles.d' >Makefile
  if ! "$make" >"$log" 2>&1 || (($(runs) != 1)); then
    echo "build: $(first_match . "$log")"
    return
  fi
  # From here on make reads the depfile.
  n=$(runs)
  if ! "$make" >"$log" 2>&1 || (($(runs) != n)) || grep -q -e '\*\*\*' -e 'warning' "$log"; then
    fails+=("noop:$(first_match '\*\*\*\|warning' "$log")")
  fi
  # The Makefile names first.lua too, and make keeps both.
  got=$({ "$make" -d -q 2>&1 || true; } |
    sed -n "s/^ *Prerequisite '\(.*\)' is \(older\|newer\) than target 'out'\.\$/\1/p")
  case $(same "$got" "$(printf '%s\n' first.lua "${expected[@]}")" "$(for p in first.lua "${expected[@]}"; do make_canonical "$p"; done)") in
  as) notes+=("as:$(readout "$got")") name=$(make_canonical "$name") ;;
  no) fails+=("read:$(readout "$got")") ;;
  esac
  # The database must hold PATH itself as a target: with the prerequisites
  # for a target, as an empty rule for a prerequisite. grep cannot look for
  # a line feed, and no client reads one back anyway.
  "$make" -p -q >"$db" 2>&1 || true
  if [[ $name == *$'\n'* ]]; then
    fails+=(db:line-feed)
  elif [[ $role == target ]]; then
    line="$name: ${expected[*]}"
    if ! grep -qxF -- "$line" "$db" && grep -qxF -- "$(make_canonical "$name"): ${expected[*]}" "$db"; then
      notes+=("as:[$(show "$(make_canonical "$name")")]")
    else
      grep -qxF -- "$line" "$db" || fails+=("db:$({ grep -F -- ": ${expected[*]}" "$db" || true; } |
      { grep -m1 -vxF "out: ${expected[*]}" || true; } | tr -d '\n' | visible)")
    fi
  else
    grep -B1 -xF -- "$name:" "$db" | grep -q -xF -- '# Not a target:' && fails+=(db:not-a-target)
    grep -qxF -- "$name:" "$db" || fails+=(db:missing)
  fi
  edit "$probe"
  n=$(runs)
  "$make" >"$log" 2>&1 && (($(runs) > n)) || fails+=(edit)
  if [[ $role == prerequisite ]]; then
    rm -f -- "$probe"
    n=$(runs)
    "$make" >"$log" 2>&1 && (($(runs) > n)) || fails+=("del:$(first_match '\*\*\*' "$log")")
  fi
  verdict "${#fails[@]}" "${fails[@]}" "${notes[@]}"
}

# What was read back, the fixed names left out.
readout() {
  local got=$1 f out=
  while IFS= read -r f; do
    case $f in first.lua | mid.lua | last.lua) continue ;; esac
    out+="[$(show "$f")]"
  done <<<"$got"
  echo "${out:-nothing}"
}

# What ninja makes of a path before it looks it up: no "." components, no
# doubled slashes, "x/.." gone (ninja does this on the text alone).
ninja_canonical() {
  local path=$1 part out=() lead=
  [[ $path == /* ]] && lead=/
  local IFS=/
  for part in $path; do
    case $part in
    '' | .) ;;
    ..) if ((${#out[@]})) && [[ ${out[-1]} != .. ]]; then unset 'out[-1]'; else out+=(..); fi ;;
    *) out+=("$part") ;;
    esac
  done
  echo "$lead${out[*]}"
}

# What make makes of it: a leading "./" (and the slashes after it) dropped.
make_canonical() {
  local path=$1
  while [[ $path == ./?* ]]; do path=${path#./}; path=${path##+(/)}; done
  echo "$path"
}

# same GOT EXPECTED CANONICAL: "ok" when the client read the path back as
# written, "as:X" when it read its own canonical spelling of the same path.
same() {
  if [[ $1 == "$2" ]]; then echo ok; elif [[ $1 == "$3" ]]; then echo as; else echo no; fi
}

# verdict NFAILS FAILURE... NOTE...: the cell; with notes alone it is ok.
verdict() {
  local n=$1
  shift
  if ((n == 0)); then (IFS=' '; echo "ok${*:+ $*}"); else (IFS=' '; echo "$*"); fi
}

# run_case INDEX ROLE FIELD...: one row of the table, into $work/rowINDEX.
run_case() {
  local index=$1 role=$2 root=$work/case$1 c kind bin cell row status spelt=
  shift 2
  row="| $(show "$1")"
  (($# > 1)) && row+=" (beside $(for f in "${@:2}"; do show "$f"; echo -n ' '; done | sed 's/ $//'))"
  row+=" | $role |"
  for ((c = 0; c < ${#clients[@]}; c++)); do
    read -r kind bin <<<"${clients[c]}"
    local dir=$root/c$c
    local fields=("${@//@WORK@/$dir}")
    local path=${fields[0]} targets prereqs probe
    if [[ $role == target ]]; then
      targets=(out "$path") prereqs=(first.lua mid.lua last.lua) probe=mid.lua
    else
      targets=(out dir/all_test.lua) prereqs=(first.lua "$path" last.lua) probe=$path
    fi
    mkdir -p "$dir"
    status=0
    "${writer[@]}" "$dir/depfile.src" "${#targets[@]}" "${targets[@]}" "${prereqs[@]}" 2>/dev/null ||
      status=$?
    ((c == 0 && status == 0)) && spelt=$(visible <"$dir/depfile.src")
    if ((status == 3)); then
      cell=refused
    elif ((status != 0)); then
      cell="writer failed ($status)"
    else
      cell=$(
        cd "$dir"
        log=$dir.log db=$dir.db ran=$dir.ran
        setup "$role" "$path" "${fields[@]:1}"
        if [[ $kind == ninja ]]; then
          check_ninja "$bin" "$role" "$probe" "${prereqs[@]}"
        else
          check_make "$bin" "$role" "$probe" "$path" "${prereqs[@]}"
        fi
      )
    fi
    row+=" $cell |"
    [[ $cell == ok || $cell == "ok "* || $cell == refused ]] || touch "$work/failed"
  done
  ((verbose)) && row+=" $spelt |"
  echo "$row" >"$work/row$index"
  rm -rf "$root"
}

header="| path | role |"
rule="| --- | --- |"
for client in "${clients[@]}"; do
  read -r kind bin <<<"$client"
  version=$("$bin" --version 2>&1 || true)
  version=${version%%$'\n'*}
  header+=" $kind ${version##* } |"
  rule+=" --- |"
done
((verbose)) && header+=" depfile |" && rule+=" --- |"

index=0
while IFS= read -r line || [[ -n $line ]]; do
  [[ -n $line && $line != '#'* ]] || continue
  IFS=$'\t' read -r -a raw <<<"$line"
  fields=()
  for f in "${raw[@]}"; do
    f=$(printf '%b.' "$f")  # the dot keeps a final line feed
    fields+=("${f%.}")
  done
  for role in "${roles[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    run_case "$index" "$role" "${fields[@]}" &
    index=$((index + 1))
  done
done <"$names_file"
wait

echo "$header"
echo "$rule"
for ((i = 0; i < index; i++)); do cat "$work/row$i"; done
[ ! -e "$work/failed" ]
