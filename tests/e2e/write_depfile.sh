#!/usr/bin/env bash
# Writes a gcc -MD -MP style depfile with one of several escaping schemes,
# so depfile_readback.sh can try each against the real ninja and make.
#
#   write_depfile.sh SCHEME DEPFILE NTARGETS TARGET... PREREQUISITE...
#
# The first prerequisite gets no empty rule, as with gcc's -MP. Schemes:
#   plain      every byte as it is
#   backslash  a backslash before every byte outside [A-Za-z0-9._/-] (and
#              below 0x80), nothing doubled
#   dollar     only `$` doubled
#   gcc        the rules src/depfile.cc follows today: `$$`, `\#`, `\:`,
#              a backslash before a space or tab with the backslashes
#              before it doubled
#   make       what GNU make alone reads: `$$`, and a backslash before a
#              space, `#` or `:` with the backslashes before it doubled;
#              `\%` in a target
#   portable   the rules depfile_readback.sh found every client to read
#              back; exits 3 for a path some client cannot read back
set -euo pipefail
shopt -s extglob
export LC_ALL=C

scheme=$1 depfile=$2 ntargets=$3
shift 3
targets=("${@:1:ntargets}")
prereqs=("${@:ntargets+1}")

refuse() { printf 'cannot be carried: %s\n' "$1" >&2; exit 3; }

# spell POSITION PATH: the depfile spelling of PATH as a target (the bundle
# list or an empty rule) or as a prerequisite, left in $spelt.
spell() {
  local position=$1 path=$2 i c run
  spelt=
  case $scheme in
  plain) spelt=$path ;;
  backslash)
    for ((i = 0; i < ${#path}; i++)); do
      c=${path:i:1}
      [[ $c == [A-Za-z0-9._/-] || $c > $'\x7f' ]] || spelt+='\'
      spelt+=$c
    done
    ;;
  dollar) spelt=${path//\$/\$\$} ;;
  gcc)
    run=0
    for ((i = 0; i < ${#path}; i++)); do
      c=${path:i:1}
      case $c in
      ' ' | $'\t') spelt+=$(printf '%*s' "$run" '' | tr ' ' '\\')'\' ;;
      '$') spelt+='$' ;;
      ':' | '#') spelt+='\' ;;
      esac
      spelt+=$c
      if [[ $c == '\' ]]; then run=$((run + 1)); else run=0; fi
    done
    ;;
  make)
    run=0
    for ((i = 0; i < ${#path}; i++)); do
      c=${path:i:1}
      case $c in
      ' ' | ':' | '#') spelt+=$(printf '%*s' "$run" '' | tr ' ' '\\')'\' ;;
      '%') [[ $position == target ]] && spelt+=$(printf '%*s' "$run" '' | tr ' ' '\\')'\' ;;
      '$') spelt+='$' ;;
      esac
      spelt+=$c
      if [[ $c == '\' ]]; then run=$((run + 1)); else run=0; fi
    done
    ;;
  portable) spell_portable "$position" "$path" ;;
  *) echo "unknown scheme $scheme" >&2; exit 2 ;;
  esac
}

# The one spelling that ninja 1.11, ninja 1.13 and GNU make 4.3 all read
# back as the same path, and the paths none can carry; each refusal names
# the client that cannot read the path back.
spell_portable() {
  local position=$1 path=$2 i c run=0 rest
  [[ -n $path ]] || refuse "(empty)"
  [[ $path == *[$'\x01'-$'\x1f\x7f']* ]] && refuse "control byte: ninja ends a name there"
  [[ $path == *[*\;\<\>^\`\|]* ]] && refuse "ninja ends a name at * ; < > ^ \` |"
  [[ $path == *[\"\&\'?]* ]] && refuse "ninja 1.11 ends a name at \" & ' ?"
  [[ $path == *=* ]] && refuse "make reads = as a variable assignment"
  [[ $path == *[\\:\ ] ]] && refuse "ends in \\ (ninja), : (ninja) or a space (make)"
  [[ $path == *\\[#:\$]* ]] && refuse "\\ before # : \$: ninja and make count the backslashes differently"
  rest=$path
  while [[ $rest == ./* ]]; do rest=${rest#./}; rest=${rest##+(/)}; done
  [[ $rest == '~'* ]] && refuse "make expands a leading ~"
  [[ $path == *'['* && ($path == *'['*']'* || $path == *\\*) ]] && refuse "make globs [...]"
  [[ $path == ?*'('*')' ]] && refuse "make reads NAME(MEMBER) as an archive member"
  [[ $path == .* && $path != */* ]] && refuse "make may read .NAME as a special target or suffix rule"
  for ((i = 0; i < ${#path}; i++)); do
    c=${path:i:1}
    case $c in
    ' ') spelt+=$(printf '%*s' "$run" '' | tr ' ' '\\')'\' ;;
    '$') spelt+='$' ;;
    '#' | ':') spelt+='\' ;;
    '%') [[ $position == target ]] && spelt+=$(printf '%*s' "$run" '' | tr ' ' '\\')'\' ;;
    esac
    spelt+=$c
    if [[ $c == '\' ]]; then run=$((run + 1)); else run=0; fi
  done
}

{
  line=
  for t in "${targets[@]}"; do
    spell target "$t"
    line+="${line:+ }$spelt"
  done
  line+=':'
  for ((k = 0; k < ${#prereqs[@]}; k++)); do
    spell prerequisite "${prereqs[k]}"
    if ((k == 0)); then line+=" $spelt"; else line+=$' \\\n  '"$spelt"; fi
  done
  printf '%s\n' "$line"
  for ((k = 1; k < ${#prereqs[@]}; k++)); do
    spell target "${prereqs[k]}"
    printf '\n%s:\n' "$spelt"
  done
} >"$depfile"
