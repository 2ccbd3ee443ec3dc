#!/usr/bin/env bash
# Checks which paths survive a trip through a Makefile-syntax depfile: a
# writer spells each path, and the real ninja (deps = gcc) and GNU make read
# the depfile back. Prints a markdown table, one row per path and role.
#
#   depfile_readback.sh [OPTIONS] NAMES WRITER [ARG...]
#
# NAMES has one path a line, decoded with printf %b (so \t, \x01, \\ work);
# "@WORK@" stands for a folder of the case's own, absolute (the folder its
# build runs in when the case is checked alone). Further tab-separated
# fields (decoded alike) are decoy files created beside it, for make's
# globbing. Lines starting with # are comments (write a leading # as \x23).
# The writer is called as
#   WRITER [ARG...] DEPFILE NTARGETS TARGET... PREREQUISITE...
# and writes a gcc -MD -MP style depfile; exit 3 means it refuses the path.
# It must refuse a path for what the path is: the other names it is given
# are plain ones.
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
# The checks run in batches, so that a few client runs check many cases:
# one build file or Makefile holds a rule for each case of a batch, whose
# own files are out-N, dir/all_test-N.lua, first-N.lua, mid-N.lua and
# last-N.lua for case N, and each step (first build, read-back, second
# build, edit, deletion) is one client run for the whole batch. Make's
# second build reads the depfiles back as it goes: --debug=v prints the
# "Prerequisite" lines of -d, and -p the database. Paths that could name
# one file (as written, as a client spells it, through the folders on the
# way, or by make's archive rule) go to different batches. For make, a
# case with decoys, or whose path could act on the whole Makefile while it
# reads back well itself (a special target, a wildcard, an assignment), is
# a batch of its own; a path through ".." from @WORK@ is checked alone.
# Where anything fails in a batch, or make finds an implicit rule for any
# of its files (another case's file may have made it), its cases are
# checked again one by one, each alone in its folder, so that their cells
# say what failed there.
#
# Options:
#   --ninja PATH     a ninja to run (repeatable; default: ninja on PATH)
#   --make PATH      a GNU make to run (repeatable; default: make on PATH)
#   --role ROLE      prerequisite or target (default: both)
#   --writer-batch   the writer also takes "--batch LIST" (depfile_writer
#                    does), so that one call writes many depfiles: LIST
#                    holds the calls, each as its number of arguments and
#                    then the arguments, every one ended by a NUL, and the
#                    writer prints each call's exit status, one a line
#   -j N             batches (or lone cases) run at once (default: nproc)
#   -v               add the depfile, escaped, as a last column
#
# Progress goes to standard error, a line for each batch.
#
# Exits 0 when every cell is ok or refused, 1 otherwise, 77 when no client
# is installed.
set -euo pipefail
shopt -s extglob
export LC_ALL=C

ninjas=() makes=() roles=() jobs=$(nproc 2>/dev/null || echo 4) verbose=0 writer_batch=0
while (($#)); do
  case $1 in
  --ninja) ninjas+=("$2"); shift 2 ;;
  --make) makes+=("$2"); shift 2 ;;
  --role) roles+=("$2"); shift 2 ;;
  --writer-batch) writer_batch=1; shift ;;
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

progress() { echo "depfile_readback: $*" >&2; }

# A path shown so that it can be pasted back into NAMES: printable ASCII as
# it is, every other byte (and space, `\`, `|`) as \xHH. The awk function
# shown(v) spells byte v so.
awk_shown='function shown(v) { return v > 32 && v < 127 && v != 92 && v != 124 ? sprintf("%c", v) : sprintf("\\x%02x", v) }'
visible() {
  od -An -v -tu1 | awk "$awk_shown"' { for (i = 1; i <= NF; i++) printf "%s", shown($i + 0) }'
}
show() { printf '%s' "$1" | visible; }

# visible_each: the strings on standard input, each ended by a NUL, shown
# as visible shows them, one a line.
visible_each() {
  od -An -v -tu1 | awk "$awk_shown"' {
    for (i = 1; i <= NF; i++) printf "%s", $i == 0 ? "\n" : shown($i + 0)
  }'
}

# bytes_each FORM FILE...: each file's bytes on a line of their own, as
# visible shows them (FORM visible) or as a printf format that writes them
# back (FORM printf: octal escapes for all but letters, digits, . / and _).
bytes_each() {
  local form=$1
  shift
  { stat -c %s -- "$@" && echo end && od -An -v -tu1 -- "$@"; } | awk -v form="$form" "$awk_shown"'
    # A line for each empty file from file f on.
    function skip_empty() { while (f <= nf && left == 0) { printf "\n"; left = size[++f] + 0 } }
    !sized {
      if ($0 == "end") { sized = 1; f = 1; left = size[1]; skip_empty() } else size[++nf] = $1 + 0
      next
    }
    {
      for (i = 1; i <= NF; i++) {
        v = $i + 0
        if (form == "visible") printf "%s", shown(v)
        else if ((v >= 48 && v <= 57) || (v >= 65 && v <= 90) || (v >= 97 && v <= 122) || v == 46 || v == 47 || v == 95) printf "%c", v
        else printf "\\%03o", v
        if (--left == 0) { printf "\n"; left = size[++f] + 0; skip_empty() }
      }
    }'
}

# ---------------------------------------------------------------------------
# One case alone: the checks as they were first written, for the cases of a
# batch that failed somewhere.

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

# readout GOT [SUFFIX]: what was read back, the case's own fixed names
# (first.lua, or first-SUFFIX.lua in a batch) left out.
readout() {
  local got=$1 f out='' s=${2:-}
  while IFS= read -r f; do
    case $f in "first$s.lua" | "mid$s.lua" | "last$s.lua") continue ;; esac
    out+="[$(show "$f")]"
  done <<<"$got"
  echo "${out:-nothing}"
}

# lexical VAR PATH: into VAR, what ninja makes of PATH before it looks it
# up: no "." components, no doubled slashes, "x/.." gone (ninja does this
# on the text alone).
lexical() {
  # Its own names start with _, so that they cannot hide VAR.
  local -n _lexical=$1
  local _rest=$2/ _part _lead='' _joined=''
  local -a _parts=()
  [[ $_rest == /* ]] && _lead=/
  while [[ $_rest == */* ]]; do
    _part=${_rest%%/*}
    _rest=${_rest#*/}
    case $_part in
    '' | .) ;;
    ..) if ((${#_parts[@]})) && [[ ${_parts[-1]} != .. ]]; then unset '_parts[-1]'; else _parts+=(..); fi ;;
    *) _parts+=("$_part") ;;
    esac
  done
  for _part in "${_parts[@]}"; do _joined+=${_joined:+/}$_part; done
  _lexical=$_lead$_joined
}
ninja_canonical() {
  local canonical
  lexical canonical "$1"
  echo "$canonical"
}

# make_lexical VAR PATH: into VAR, what make makes of it: a leading "./"
# (and the slashes after it) dropped.
make_lexical() {
  local -n _make_lexical=$1
  local _path=$2
  while [[ $_path == ./?* ]]; do _path=${_path#./}; _path=${_path##+(/)}; done
  _make_lexical=$_path
}
make_canonical() {
  local canonical
  make_lexical canonical "$1"
  echo "$canonical"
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

# run_case INDEX ROLE CLIENTS FIELD...: one case alone, for the clients
# CLIENTS ("0 1", indexes into clients); each cell into
# $work/cell.INDEX.CLIENT.
run_case() {
  local index=$1 role=$2 root=$work/case$1 c kind bin cell status
  local -a only
  read -r -a only <<<"$3"
  shift 3
  rm -rf "$root" # what a batch left there
  for c in "${only[@]}"; do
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
    echo "$cell" >"$work/cell.$index.$c"
    [[ $cell == ok || $cell == "ok "* || $cell == refused ]] || touch "$work/failed"
  done
  rm -rf "$root"
}

# ---------------------------------------------------------------------------
# Many cases at once.

# layout INDEX CLIENT KIND: case INDEX's names for CLIENT, alone (KIND
# alone) or in a batch (KIND batch), into L_fields (PATH, then the decoys,
# with @WORK@ replaced), L_path, L_targets, L_prereqs and L_probe.
layout() {
  local i=$1 l=${case_line[$1]} s='' k
  k=${line_first[l]}
  if ((line_count[l] == 1)); then L_fields=("${field[k]}"); else L_fields=("${field[@]:k:line_count[l]}"); fi
  [[ ${L_fields[*]} != *@WORK@* ]] || L_fields=("${L_fields[@]//@WORK@/$work/case$i/c$2}")
  L_path=${L_fields[0]}
  [[ $3 == batch ]] && s=-$i
  if [[ ${case_role[i]} == target ]]; then
    L_targets=("out$s" "$L_path") L_prereqs=("first$s.lua" "mid$s.lua" "last$s.lua") L_probe=mid$s.lua
  else
    L_targets=("out$s" "dir/all_test$s.lua") L_prereqs=("first$s.lua" "$L_path" "last$s.lua")
    L_probe=$L_path
  fi
}

# has_work INDEX [PATTERN]: true when the case's line names @WORK@ (and
# matches PATTERN).
has_work() {
  local l=${case_line[$1]} k
  for ((k = line_first[l]; k < line_first[l] + line_count[l]; k++)); do
    # shellcheck disable=SC2053 # PATTERN is a pattern
    [[ ${field[k]} == *@WORK@* && ${field[k]} == ${2:-*} ]] && return 0
  done
  return 1
}

# run_writer LIST: the exit status of each call LIST holds (see
# --writer-batch), one a line.
run_writer() {
  if ((writer_batch)); then
    "${writer[@]}" --batch "$1" 2>/dev/null
    return
  fi
  local -a f
  local k=0 n status
  mapfile -d '' -t f <"$1"
  while ((k < ${#f[@]})); do
    n=${f[k]} status=0
    "${writer[@]}" "${f[@]:k+1:n}" 2>/dev/null || status=$?
    echo "$status"
    k=$((k + 1 + n))
  done
}

# write_all LIST STATUSES CLIENT KIND INDEX...: the cases' depfiles, into
# $work/src/CLIENT/alone/INDEX (KIND alone) or $work/src/CLIENT/INDEX.b
# (KIND batch); the statuses into the array STATUSES, by index.
write_all() {
  local list=$1 c=$3 kind=$4 i k=0 dest=$work/src/$3/ ext=.b
  local -n _statuses=$2
  shift 4
  local -a got
  [[ $kind == batch ]] || dest+=alone/ ext=''
  for i; do
    layout "$i" "$c" "$kind"
    printf '%s\0' $((${#L_targets[@]} + ${#L_prereqs[@]} + 2)) "$dest$i$ext" \
      "${#L_targets[@]}" "${L_targets[@]}" "${L_prereqs[@]}"
  done >"$list"
  run_writer "$list" >"$list.status" || { echo "the writer failed on $list" >&2; exit 1; }
  mapfile -t got <"$list.status"
  ((${#got[@]} == $#)) || { echo "the writer gave ${#got[@]} statuses for $# calls" >&2; exit 1; }
  _statuses=()
  for i; do _statuses[i]=${got[k++]}; done
}

# case_keys INDEX CLIENT: into K_files and K_dirs, the files and the folders
# the case names in a batch, each as written, as ninja and as make spell it,
# so that cases that could name one file go to different batches.
case_keys() {
  local name key prefix
  layout "$1" "$2" batch
  # The fixed names are plain, and their only folder is dir.
  K_files=("out-$1" "dir/all_test-$1.lua" "first-$1.lua" "mid-$1.lua" "last-$1.lua" "deps-$1.d")
  K_dirs=(dir)
  for name in "${L_fields[@]}"; do
    K_files+=("$name")
    # make's archive rule (%): % makes "a(m)" of a file "m"
    [[ $name == *'('*')' ]] && key=${name##*'('} && K_files+=("${key%')'}")
    [[ $name == */* || $name == . ]] || continue # spelt alike by all
    lexical key "$name" && K_files+=("$key")
    make_lexical key "$name" && K_files+=("$key")
    prefix=$name
    while [[ $prefix == */* ]]; do
      prefix=${prefix%/*}
      lexical key "$prefix"
      [[ -z $key ]] || K_dirs+=("$key")
    done
  done
}

# lone_for_make INDEX: true when the case is a make batch of its own: it
# has decoys (make's globbing should see them alone), or its path could act
# on the whole Makefile while it reads back well itself: a special target
# (.SUFFIXES, .IGNORE, ...), a wildcard or an assignment. (A misspelt path
# that acts on the Makefile otherwise, as a pattern rule or a directive,
# fails its own case, and so its whole batch.)
lone_for_make() {
  local l=${case_line[$1]} path
  ((line_count[l] == 1)) || return 0
  path=${field[line_first[l]]}
  [[ $path == *'*'* || $path == *'?'* || $path == *=* ]] && return 0
  make_lexical path "$path"
  [[ $path == .* && $path != */* ]]
}

# by_oddity INDEX...: the indexes, each ended by a NUL, in the order of
# what their paths hold besides letters and digits.
by_oddity() {
  local i path
  for i; do
    path=${field[line_first[case_line[i]]]}
    printf '%s\t%s\0' "${path//[[:alnum:]]/}" "$i"
  done | sort -z -s -t $'\t' -k1,1 | while IFS= read -r -d '' path; do printf '%s\0' "${path##*$'\t'}"; done
}

# plan CLIENT INDEX...: the cases into batches, into nbatches and batches
# (each the indexes of a batch, space-separated): each case goes to the
# first batch with room ($cap cases) that holds none of its files, and no
# file where it has a folder. A batch starts as soon as it is full, so that
# the clients work while the rest is planned.
plan() {
  local c=$1 i b key fits
  shift
  local -A taken=() # "BATCH/KEY": f for a file, d for a folder
  local -a size=() closed=()
  nbatches=0 batches=()
  for i; do
    if [[ ${clients[c]} == make* ]] && lone_for_make "$i"; then
      batches[nbatches]=$i closed[nbatches]=1 nbatches=$((nbatches + 1))
      start_batch "$c" $((nbatches - 1))
      continue
    fi
    case_keys "$i" "$c"
    for ((b = 0; b < nbatches; b++)); do
      if [[ -n ${closed[b]:-} ]]; then continue; fi
      fits=1
      for key in "${K_files[@]}"; do
        [[ -z ${taken["$b/$key"]:-} ]] || { fits=0; break; }
      done
      ((fits)) || continue
      for key in "${K_dirs[@]}"; do
        [[ ${taken["$b/$key"]:-} != f ]] || { fits=0; break; }
      done
      ((fits)) && break
    done
    if ((b == nbatches)); then
      batches[b]='' size[b]=0 nbatches=$((nbatches + 1))
    fi
    batches[b]+="${batches[b]:+ }$i"
    size[b]=$((size[b] + 1))
    for key in "${K_dirs[@]}"; do taken["$b/$key"]=d; done
    for key in "${K_files[@]}"; do taken["$b/$key"]=f; done
    ((size[b] < cap)) || { closed[b]=1 && start_batch "$c" "$b"; }
  done
  for ((b = 0; b < nbatches; b++)); do
    [[ -n ${closed[b]:-} ]] || start_batch "$c" "$b"
  done
}

# start_batch CLIENT BATCH: run_batch for it, in the background, once a job
# is free.
start_batch() {
  batch_cases[$1.$2]=${batches[$2]}
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  # shellcheck disable=SC2086 # the batch's indexes
  run_batch "$1" "$2" ${batches[$2]} &
}

# count_into ARRAY LOG: by case index, how many times each rule of the
# batch ran so far, as the run log LOG says.
count_into() {
  local -n _count=$1
  local -a lines=()
  local i
  _count=()
  [[ -f $2 ]] && mapfile -t lines <"$2"
  for i in "${lines[@]}"; do _count[i]=$((${_count[i]:-0} + 1)); done
}

# all_ran HOW BEFORE NOW INDEX...: true when every case's run count in NOW
# is the same as in BEFORE (HOW same) or more (HOW more).
all_ran() {
  local how=$1 i
  local -n _before=$2 _now=$3
  shift 3
  for i; do
    if [[ $how == same ]]; then
      ((${_now[i]:-0} == ${_before[i]:-0})) || return 1
    else
      ((${_now[i]:-0} > ${_before[i]:-0})) || return 1
    fi
  done
}

# run_batch CLIENT BATCH INDEX...: one client checks the cases together, in
# $work/cCLIENT.bBATCH/w; when all is ok, the cells go to
# $work/cells.CLIENT.BATCH, a line "INDEX<tab>CELL" each. When anything
# fails, nothing goes there, and the cases are checked again alone.
run_batch() {
  local c=$1 b=$2 kind bin base=$work/c$1.b$2 i k f cmd buildfile=Makefile
  shift 2
  read -r kind bin <<<"${clients[c]}"
  [[ $kind == make ]] || buildfile=build.ninja
  local label="${client_name[c]}, batch $((b + 1)) (${#} cases)"
  local ran=$base/ran log=$base/log
  # shellcheck disable=SC2034 # n0 and n1 are run counts, by name to count_into and all_ran
  local -a ids=("$@") probes=() gone=() gone_ids=() files=() dirs=(dir) srcs=() enc=() n0=() n1=()
  local -a want=() spaced=() names=() notes=() got=() pair=() flags=()
  mkdir -p "$base/w"
  cd "$base/w"

  # The files of every case, all old, and what its rule writes.
  for i in "${ids[@]}"; do
    layout "$i" "$c" batch
    printf -v want[i] '%s\n' "${L_prereqs[@]}"
    want[i]=${want[i]%$'\n'} spaced[i]="${L_prereqs[*]}" names[i]=$L_path notes[i]=
    local case_files=("first-$i.lua" "mid-$i.lua" "last-$i.lua" "${L_fields[@]:1}")
    [[ ${case_role[i]} == prerequisite ]] && case_files+=("$L_path") gone+=("$L_probe") gone_ids+=("$i")
    probes+=("$L_probe")
    for f in "${case_files[@]}"; do [[ $f == */* ]] && dirs+=("${f%/*}"); done
    has_work "$i" && dirs+=("$work/case$i/c$c")
    files+=("${case_files[@]}")
    srcs+=("$work/src/$c/$i.b")
  done
  mkdir -p -- "${dirs[@]}"
  for f in "${files[@]}"; do echo "-- $f" >"$f"; done
  touch -d '2000-01-01 00:00:00' -- "${files[@]}"
  # A rule copies the depfile in and touches its outputs without starting
  # more than it must: ninja's runs a shell (printf writes the depfile back,
  # ":" touches), make's its own file function, which copies a file that
  # ends in one line feed exactly (else it runs the shell too). The run
  # count is ../ran, out of globbing's way.
  mapfile -t enc < <(bytes_each printf "${srcs[@]}")
  if ((${#enc[@]} != ${#ids[@]})); then
    progress "$label: its depfiles cannot be read; its cases are checked one by one"
    : >"$base.done"
    return
  fi
  {
    if [[ $kind == ninja ]]; then
      # shellcheck disable=SC2016 # ninja's variables
      printf '%s\n' 'rule w' '  command = $cmd' '  depfile = $dep' '  deps = gcc'
    else
      printf 'all:'
      for i in "${ids[@]}"; do printf ' out-%s dir/all_test-%s.lua' "$i" "$i"; done
      echo
    fi
    for k in "${!ids[@]}"; do
      i=${ids[k]}
      cmd="printf '${enc[k]}' >deps-$i.d && : >out-$i && : >dir/all_test-$i.lua && echo $i >>../ran"
      if [[ $kind == ninja ]]; then
        printf 'build out-%s dir/all_test-%s.lua: w first-%s.lua\n  cmd = %s\n  dep = deps-%s.d\n' \
          "$i" "$i" "$i" "$cmd" "$i"
      else
        if [[ ${enc[k]} == ?*'\012' && ${enc[k]} != *'\012\012' && ${enc[k]} != *'\000'* ]]; then
          cmd="\$(file >deps-$i.d,\$(file <../../src/$c/$i.b))\$(file >out-$i)"
          cmd+="\$(file >dir/all_test-$i.lua)\$(file >>../ran,$i)"
        fi
        printf 'out-%s dir/all_test-%s.lua &: first-%s.lua\n\t@%s\n-include deps-%s.d\n' \
          "$i" "$i" "$i" "$cmd" "$i"
      fi
    done
  } >"$buildfile"

  if [[ $kind == ninja ]]; then batch_ninja; else batch_make; fi || {
    progress "$label: $failed failed; its cases are checked one by one"
    : >"$base.done"
    return 0
  }
  for i in "${ids[@]}"; do printf '%s\tok%s\n' "$i" "${notes[i]:+ ${notes[i]}}"; done \
    >"$work/cells.$c.$b"
  : >"$base.done"
  progress "$label: ok"
  cd "$work"
  rm -rf -- "$base" "${srcs[@]}"
}

# batch_ninja: run_batch's checks for a ninja $bin, in its folder; false,
# with the step in $failed, when any case fails.
batch_ninja() {
  local build=("$bin" -j 1 -k 0) canonical part
  failed="build"
  "${build[@]}" >"$log" 2>&1 || return 1
  failed="read"
  { "$bin" -t deps 2>/dev/null || true; } | awk '
    function flush() { if (name != "") printf "%s%c%s%c", name, 0, deps, 0; name = ""; deps = ""; n = 0 }
    /^    / { if (name != "") deps = deps (n++ ? "\n" : "") substr($0, 5); next }
    $0 == "" { flush(); next }
    { flush(); t = $0; sub(/: #deps [0-9]+, deps mtime .*$/, "", t); if (t ~ /^out-[0-9]+$/) name = substr(t, 5) }
    END { flush() }' >"$base/got"
  mapfile -d '' -t pair <"$base/got"
  for ((k = 0; k + 1 < ${#pair[@]}; k += 2)); do got[pair[k]]=${pair[k + 1]}; done
  for i in "${ids[@]}"; do
    [[ ${got[i]-} != "${want[i]}" ]] || continue
    layout "$i" "$c" batch
    canonical=
    for f in "${L_prereqs[@]}"; do lexical part "$f" && canonical+=${canonical:+$'\n'}$part; done
    [[ ${got[i]-} == "$canonical" ]] || return 1
    notes[i]="as:$(readout "${got[i]}" "-$i")"
  done
  failed="noop"
  count_into n0 "$ran"
  "${build[@]}" >"$log" 2>&1 && grep -q 'no work to do' "$log" || return 1
  count_into n1 "$ran"
  all_ran same n0 n1 "${ids[@]}" || return 1
  batch_edit
}

# batch_edit: the edit and, for prerequisites, the deletion, with the build
# command in $build.
batch_edit() {
  failed="edit"
  for f in "${probes[@]}"; do echo "-- edited" >>"$f"; done
  touch -d tomorrow -- "${probes[@]}"
  count_into n0 "$ran"
  "${build[@]}" >"$log" 2>&1 || return 1
  count_into n1 "$ran"
  all_ran more n0 n1 "${ids[@]}" || return 1
  ((${#gone[@]})) || return 0
  failed="del"
  rm -f -- "${gone[@]}"
  count_into n0 "$ran"
  "${build[@]}" >"$log" 2>&1 || return 1
  count_into n1 "$ran"
  all_ran more n0 n1 "${gone_ids[@]}"
}

# batch_make: run_batch's checks for a make $bin, in its folder.
batch_make() {
  local build=("$bin" -k) canonical part m
  local -a wanted=()
  failed="build"
  "${build[@]}" >"$log" 2>&1 || return 1
  count_into n0 "$ran"
  for i in "${ids[@]}"; do ((${n0[i]:-0} == 1)) || return 1; done
  # The second build must do nothing, and it reads the depfiles back too:
  # make's verbose debugging (-d's lines, without its search for implicit
  # rules) says which prerequisites it found for each target, and -p
  # prints the database after that. Make's errors and warnings go to
  # standard error.
  failed="noop"
  "${build[@]}" --debug=v -p >"$base/db" 2>"$log" || return 1
  count_into n1 "$ran"
  all_ran same n0 n1 "${ids[@]}" || return 1
  ! grep -q -e '\*\*\*' -e 'warning' "$log" || return 1
  # The Makefile names first-N.lua too, and make keeps both.
  failed="read"
  awk -v q="'" '
    BEGIN {
      head = "^ *Prerequisite " q
      tail = q " is (older|newer) than target " q "out-[0-9]+" q "\\.$"
    }
    index($0, "# Make data base, printed on ") == 1 { exit }
    $0 ~ head && match($0, tail) {
      name = substr($0, 1, RSTART - 1); sub(head, "", name)
      t = substr($0, RSTART); sub("^.*target " q "out-", "", t); sub(q "\\.$", "", t)
      printf "%s%c%s%c", t, 0, name, 0
    }' "$base/db" >"$base/got"
  mapfile -d '' -t pair <"$base/got"
  for ((k = 0; k + 1 < ${#pair[@]}; k += 2)); do
    i=${pair[k]}
    got[i]+="${got[i]+$'\n'}${pair[k + 1]}"
  done
  for i in "${ids[@]}"; do
    [[ ${got[i]-} != "first-$i.lua"$'\n'"${want[i]}" ]] || continue
    layout "$i" "$c" batch
    canonical=
    for f in "first-$i.lua" "${L_prereqs[@]}"; do
      make_lexical part "$f"
      canonical+=${canonical:+$'\n'}$part
    done
    [[ ${got[i]-} == "$canonical" ]] || return 1
    notes[i]="as:$(readout "${got[i]}" "-$i")"
    make_lexical "names[$i]" "${names[i]}"
  done
  # The database must hold PATH itself as a target: with the prerequisites
  # for a target, as an empty rule for a prerequisite. Where make found an
  # implicit rule for a file, another case's file may have made it ("(ab)"
  # from "ab" by the archive rule, "x" from "x.sh"), which it would not
  # find alone.
  failed="db"
  ! grep -q -a '^#  Implicit/static pattern stem: ' "$base/db" || return 1
  for i in "${ids[@]}"; do
    [[ ${names[i]} != *$'\n'* ]] || return 1
    if [[ ${case_role[i]} == target ]]; then
      make_lexical m "${names[i]}"
      wanted+=("${names[i]}: ${spaced[i]}" "$m: ${spaced[i]}")
    else
      wanted+=("${names[i]}:")
    fi
  done
  printf '%s\n' "${wanted[@]}" >"$base/wanted"
  # For each line wanted: 1 or 0 for whether the database holds it, then 1
  # or 0 for whether it follows "# Not a target:" there.
  mapfile -t flags < <(awk '
    NR == FNR { want[FNR] = $0; wanted[$0] = 1; n = FNR; next }
    index($0, "# Make data base, printed on ") == 1 { db = 1 }
    !db { next }
    $0 in wanted { seen[$0] = 1; if (prev == "# Not a target:") stray[$0] = 1 }
    { prev = $0 }
    END { for (k = 1; k <= n; k++) print ((want[k] in seen) ? 1 : 0) ((want[k] in stray) ? 1 : 0) }
  ' "$base/wanted" "$base/db")
  ((${#flags[@]} == ${#wanted[@]})) || return 1
  k=0
  for i in "${ids[@]}"; do
    if [[ ${case_role[i]} == target ]]; then
      if [[ ${flags[k]} == 0? && ${flags[k + 1]} == 1? ]]; then
        make_lexical m "${names[i]}"
        notes[i]+="${notes[i]:+ }as:[$(show "$m")]"
      elif [[ ${flags[k]} == 0? ]]; then
        return 1
      fi
      k=$((k + 2))
    else
      [[ ${flags[k]} == 10 ]] || return 1
      k=$((k + 1))
    fi
  done
  batch_edit
}

# ---------------------------------------------------------------------------
# The cases: every path in every role, numbered in the order of the table.
field=() line_first=() line_count=() case_line=() case_role=()
nlines=0 ncases=0
while IFS= read -r line || [[ -n $line ]]; do
  [[ -n $line && $line != '#'* ]] || continue
  IFS=$'\t' read -r -a raw <<<"$line"
  line_first[nlines]=${#field[@]} line_count[nlines]=${#raw[@]}
  for f in "${raw[@]}"; do
    printf -v f '%b.' "$f" # the dot keeps a final line feed
    field+=("${f%.}")
  done
  for role in "${roles[@]}"; do
    case_line[ncases]=$nlines case_role[ncases]=$role ncases=$((ncases + 1))
  done
  nlines=$((nlines + 1))
done <"$names_file"

header="| path | role |"
rule="| --- | --- |"
client_name=()
for client in "${clients[@]}"; do
  read -r kind bin <<<"$client"
  version=$("$bin" --version 2>&1 || true)
  version=${version%%$'\n'*}
  client_name+=("$kind ${version##* }")
  header+=" $kind ${version##* } |"
  rule+=" --- |"
done
((verbose)) && header+=" depfile |" && rule+=" --- |"
progress "$ncases cases, ${#clients[@]} clients"

# Every depfile first: each case as it is checked alone, which makes the
# refused cells and -v's column, and as it is checked in a batch.
declare -A cell=() redo=() batch_cases=() # by "INDEX.CLIENT", "CLIENT.BATCH"
alone=()        # by case index: the clients that check it alone, space-separated
nbatches_of=()  # by client
spelt=()        # by case index: -v's column
mkdir "$work/src"
for ((c = 0; c < ${#clients[@]}; c++)); do
  mkdir -p "$work/src/$c/alone"
  write_all "$work/src/$c.alone" status "$c" alone $(seq 0 $((ncases - 1)))
  live=()
  for ((i = 0; i < ncases; i++)); do
    case ${status[i]} in
    0) live+=("$i") ;;
    3) cell[$i.$c]=refused ;;
    *) cell[$i.$c]="writer failed (${status[i]})" && touch "$work/failed" ;;
    esac
  done
  if ((c == 0 && verbose && ${#live[@]})); then
    mapfile -t shown_src < <(bytes_each visible "${live[@]/#/$work/src/0/alone/}")
    for k in "${!live[@]}"; do spelt[live[k]]=${shown_src[k]}; done
  fi
  rm -rf "$work/src/$c/alone" &
  write_all "$work/src/$c.batch" status "$c" batch "${live[@]}"
  ready=()
  for i in "${live[@]}"; do
    # A path through ".." from @WORK@ may reach another client's folder, so
    # its case is checked alone, one client after the other.
    if ((status[i] != 0)) || has_work "$i" '*..*'; then
      redo[$i.$c]=1
    else
      ready+=("$i")
    fi
  done
  # A batch of about a share of the cases for each job, so that all of them
  # work; not so large that a failure costs much to check again.
  cap=$(((${#ready[@]} + jobs - 1) / jobs))
  ((cap >= 16)) || cap=16
  ((cap <= 128)) || cap=128
  # Paths with the same bytes but letters and digits are batched side by
  # side, so that a fault in the spelling of one byte fails few batches.
  mapfile -d '' -t ready < <(by_oddity "${ready[@]}")
  plan "$c" "${ready[@]}"
  nbatches_of[c]=$nbatches
done
wait
for ((c = 0; c < ${#clients[@]}; c++)); do
  for ((b = 0; b < nbatches_of[c]; b++)); do
    # A batch that ended without saying how it went met a fault of this
    # script: its cases are checked alone all the same, but the run fails.
    if [[ ! -e $work/c$c.b$b.done ]]; then
      progress "${client_name[c]}, batch $((b + 1)): stopped short, a fault in $0"
      touch "$work/failed"
    fi
    if [[ -f $work/cells.$c.$b ]]; then
      while IFS=$'\t' read -r i value; do cell[$i.$c]=$value; done <"$work/cells.$c.$b"
    fi
    for i in ${batch_cases[$c.$b]}; do
      [[ -n ${cell[$i.$c]:-} ]] || redo[$i.$c]=1
    done
  done
done
for ((i = 0; i < ncases; i++)); do
  for ((c = 0; c < ${#clients[@]}; c++)); do
    [[ -z ${redo[$i.$c]:-} ]] || alone[i]+="${alone[i]:+ }$c"
  done
done

# The cases of failed batches, each alone in its folder.
if ((${#alone[@]})); then
  progress "${#alone[@]} cases to check one by one"
  done_count=0
  for i in "${!alone[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    l=${case_line[i]}
    run_case "$i" "${case_role[i]}" "${alone[i]}" "${field[@]:${line_first[l]}:${line_count[l]}}" &
    done_count=$((done_count + 1))
    ((done_count % 100)) || progress "$done_count of ${#alone[@]} cases started one by one"
  done
  wait
  for i in "${!alone[@]}"; do
    for c in ${alone[i]}; do
      [[ -f $work/cell.$i.$c ]] && read -r "cell[$i.$c]" <"$work/cell.$i.$c"
    done
  done
fi

# The table.
for ((k = 0; k < ${#field[@]}; k++)); do printf '%s\0' "${field[k]}"; done >"$work/fields"
mapfile -t shown < <(visible_each <"$work/fields")
echo "$header"
echo "$rule"
for ((i = 0; i < ncases; i++)); do
  l=${case_line[i]} k=${line_first[l]}
  row="| ${shown[k]}"
  if ((line_count[l] > 1)); then
    beside="${shown[*]:k+1:line_count[l]-1}"
    row+=" (beside $beside)"
  fi
  row+=" | ${case_role[i]} |"
  for ((c = 0; c < ${#clients[@]}; c++)); do
    [[ -n ${cell[$i.$c]:-} ]] || { cell[$i.$c]="no result" && touch "$work/failed"; }
    row+=" ${cell[$i.$c]} |"
  done
  ((verbose)) && row+=" ${spelt[i]-} |"
  echo "$row"
done
[ ! -e "$work/failed" ]
