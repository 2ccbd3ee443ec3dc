#!/usr/bin/env bash
# Holds the hand-written documents to the tool and to each other.
#
#   docs_test.sh options TOOL ROOT
#     every option that `TOOL --help` lists, long and short, is in the man
#     page's OPTIONS, the manual's and the README's option tables and the
#     bash, zsh and fish completions, and nothing else is; each completion
#     knows which options take a value; the man page, the manual and --help
#     give the same exit statuses.
#   docs_test.sh contents ROOT
#     every section of the manual is in its table of contents, and every
#     link to a section, in the manual and in the README, leads to one.
#   docs_test.sh code-map ROOT
#     every file in src/ and every fuzz target is named in CONTRIBUTING.md.
#
# Each check prints "ok: WHAT" or "FAIL: WHAT" with what differs, as
# unified diff lines: "-" what the reference has, "+" what the document has.
set -euo pipefail

failures=0
# same WHAT EXPECTED ACTUAL: the two lists of lines, sorted, must be equal.
same() {
  local expected actual
  expected=$(printf '%s\n' "$2" | sed '/^$/d' | LC_ALL=C sort -u)
  actual=$(printf '%s\n' "$3" | sed '/^$/d' | LC_ALL=C sort -u)
  if [ -n "$expected" ] && [ "$expected" = "$actual" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | tail -n +3 || true
    failures=$((failures + 1))
  fi
}

finish() {
  if ((failures)); then
    echo "FAIL: $failures of the checks above"
    exit 1
  fi
  echo PASS
}

# The lines of FILE from the one that is exactly FIRST up to, not with, the
# next that matches the regular expression END.
section() {
  awk -v first="$2" -v end="$3" '$0 == first { on = 1; next } on && $0 ~ end { exit } on' "$1"
}

# Options, one a line, from a table of options in markdown on stdin: every
# `-X` and `--name` in the first cell of a row.
table_options() {
  awk -F'|' '/^\| `-/ { print $2 }' | grep -oE '`--?[A-Za-z][a-z-]*' | tr -d '`'
}

check_options() {
  local tool=$1 root=$2 help
  help=$("$tool" --help)
  # "  -C, --directory=DIR", "      --locate BUNDLE:LINE": a value follows
  # the name after "=" or one blank; the description comes after two. Each
  # option as "SHORT|NAME|VALUE", the short letter and the value maybe empty.
  local listed longs="" shorts="" takes="" short name value
  listed=$(printf '%s\n' "$help" | sed -nE \
    's/^  (-([A-Za-z]), )? *--([a-z][a-z-]*)(=[^ ]| [^ ])?.*/\2|\3|\4/p')
  while IFS='|' read -r short name value; do
    longs+="--$name"$'\n'
    [ -z "$short" ] || shorts+="-$short"$'\n'
    [ -z "$value" ] || takes+="--$name"$'\n'
  done <<<"$listed"
  # --locate is listed twice (BUNDLE:LINE and -): once is enough.
  longs=$(sort -u <<<"$longs") shorts=$(sort -u <<<"$shorts") takes=$(sort -u <<<"$takes")
  local all
  all=$(printf '%s\n%s\n' "$longs" "$shorts")

  # The man page: the tag line after each .TP of OPTIONS, "\-" as "-".
  local man
  man=$(section "$root/doc/lua_bundle.1" '.SH OPTIONS' '^\.SH ' |
    awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' | sed 's/\\-/-/g; s/\\f[A-Z]//g' |
    grep -oE '(^|[ "])--?[A-Za-z][a-z-]*' | tr -d ' "')
  same "the man page's OPTIONS name every option --help lists" "$all" "$man"

  local manual readme
  manual=$(section "$root/doc/manual.md" '## Running it' '^## ' | table_options)
  same "the manual's table of options names every option --help lists" "$all" "$manual"
  readme=$(section "$root/README.md" '## Options' '^## ' | table_options)
  same "the README's table of options names every option --help lists" "$all" "$readme"

  # bash: the words offered for an option, and the kind of value each long
  # option takes (name:kind, empty for none).
  local bash_file=$root/completions/lua_bundle.bash bash_words bash_takes bash_kinds
  bash_words=$(sed -n "/compgen -W '-C/,/' -- \"\$cur\"/p" "$bash_file" |
    sed -E "s/.*compgen -W '//; s/' -- .*//" | tr ' ' '\n' | sed 's/=$//')
  same "bash offers every option --help lists" "$all" "$bash_words"
  bash_kinds=$(sed -n '/for name in directory:/,/; do/p' "$bash_file" |
    grep -oE '[a-z-]+:[a-z]*')
  same "bash knows the value of every long option" "$longs" \
    "$(sed -E 's/^([a-z-]+):.*/--\1/' <<<"$bash_kinds")"
  bash_takes=$(sed -nE 's/^([a-z-]+):[a-z]+$/--\1/p' <<<"$bash_kinds")
  same "bash completes a value after just the options that take one" "$takes" "$bash_takes"

  # zsh: each spec of _arguments, its exclusion list "(...)" left out;
  # "--name=" and "-X+" take a value.
  local zsh_specs zsh_all zsh_takes
  zsh_specs=$(grep -E "^  '" "$root/completions/_lua_bundle" |
    sed -E "s/'\([^)]*\)'//; s/'\*'//" | sed -E "s/\[.*//")
  zsh_all=$(grep -oE -- '--?[A-Za-z][a-z-]*' <<<"$zsh_specs")
  same "zsh offers every option --help lists" "$all" "$zsh_all"
  zsh_takes=$(grep -oE -- '--[a-z][a-z-]*=' <<<"$zsh_specs" | tr -d '=')
  same "zsh completes a value after just the long options that take one" "$takes" "$zsh_takes"

  # fish: each `complete -c lua_bundle` with -l (continued lines joined);
  # -r or -x: it takes a value.
  local fish_lines fish_all fish_takes
  fish_lines=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$root/completions/lua_bundle.fish" |
    grep -E '^complete -c lua_bundle .*-l ')
  fish_all=$( (sed -nE 's/.* -l ([a-z-]+).*/--\1/p' <<<"$fish_lines"
    sed -nE 's/.* -s ([A-Za-z]) .*/-\1/p' <<<"$fish_lines"))
  same "fish offers every option --help lists" "$all" "$fish_all"
  fish_takes=$(grep -E -- ' -[rx]( |$)' <<<"$fish_lines" | sed -nE 's/.* -l ([a-z-]+).*/--\1/p')
  same "fish completes a value after just the long options that take one" "$takes" "$fish_takes"

  # Exit statuses: --help's sentence, the man page's EXIT STATUS, the
  # manual's table.
  local help_statuses man_statuses manual_statuses
  help_statuses=$(printf '%s\n' "$help" | sed -n '/^Exit status:/,$p' | tr ';' '\n' |
    grep -oE '(^|[ :])[0-9]+ ' | tr -d ' :')
  man_statuses=$(section "$root/doc/lua_bundle.1" '.SH EXIT STATUS' '^\.SH ' |
    awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' | sed -nE 's/^\.B ([0-9]+)$/\1/p')
  manual_statuses=$(section "$root/doc/manual.md" '## Errors and exit status' '^## ' |
    sed -nE 's/^\| ([0-9]+) +\|.*/\1/p')
  same "the man page gives the exit statuses --help gives" "$help_statuses" "$man_statuses"
  same "the manual gives the exit statuses --help gives" "$help_statuses" "$manual_statuses"
}

# The anchor GitHub gives a heading: lower case, punctuation but "-" and
# "_" dropped, each blank a "-".
slugs() {
  sed -E 's/^#+ //' | LC_ALL=C tr '[:upper:]' '[:lower:]' | LC_ALL=C sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

check_contents() {
  local root=$1 manual=$1/doc/manual.md
  local headings contents anchors
  # Headings outside fenced blocks, but the title and the contents' own.
  headings=$(awk '/^```/ { fenced = !fenced } !fenced && /^##+ / && $0 != "## Contents"' "$manual")
  contents=$(section "$manual" '## Contents' '^## ' | sed -nE 's/^ *- \[.*\]\(#([^)]*)\)$/\1/p')
  same "the manual's contents list every section" "$(slugs <<<"$headings")" "$contents"
  anchors=$(slugs <<<"$headings")
  # Each link as "FILE #ANCHOR"; the ones no heading gives are named.
  local links dead
  links=$( (grep -oE '\]\(#[^)]+\)' "$manual" | sed -E 's/^\]\(/doc\/manual.md /; s/\)$//'
    grep -oE '\]\(doc/manual\.md#[^)]+\)' "$root/README.md" | sed -E 's/^.*#/README.md #/; s/\)$//') |
    sort -u)
  dead=$(while read -r file anchor; do
    grep -qxF -- "${anchor#\#}" <<<"$anchors" || echo "$file: $anchor"
  done <<<"$links")
  if [ -n "$links" ] && [ -z "$dead" ]; then
    echo "ok: every link to a section of the manual leads to one"
  else
    echo "FAIL: every link to a section of the manual leads to one; these lead nowhere:"
    printf '%s\n' "${dead:-(no links found)}"
    failures=$((failures + 1))
  fi
}

check_code_map() {
  local root=$1 map named file stem
  map=$(section "$root/CONTRIBUTING.md" '## The map of the code' '^## ')
  # Each file's name as the map writes it: a .cc, and a .h with a .cc
  # beside it, by its stem; a header alone, the manifest and the resource
  # file by their whole name.
  named=""
  for file in "$root"/src/*; do
    file=${file##*/} stem=${file%.*}
    case $file in
      *.cc) named+="$stem"$'\n' ;;
      *.h) [ -e "$root/src/$stem.cc" ] || named+="$file"$'\n' ;;
      *) named+="$file"$'\n' ;;
    esac
  done
  named=$(sort -u <<<"$named")
  local found=""
  for stem in $named; do
    grep -qF -- "\`$stem\`" <<<"$map" && found+="$stem"$'\n'
  done
  same "CONTRIBUTING.md maps every file in src/" "$named" "$found"
  local targets listed
  targets=$(find "$root/fuzz" -maxdepth 1 -name 'fuzz_*.cc' -exec basename {} .cc \;)
  # shellcheck disable=SC2016 # the backquotes are markdown's
  listed=$(grep -oE '^\| `fuzz_[a-z_]+`' "$root/CONTRIBUTING.md" | tr -d '|` ')
  same "CONTRIBUTING.md's fuzz table lists every fuzz target" "$targets" "$listed"
}

case ${1-} in
  options) check_options "$(realpath "$2")" "$3" ;;
  contents) check_contents "$2" ;;
  code-map) check_code_map "$2" ;;
  *) echo "usage: docs_test.sh options TOOL ROOT | contents ROOT | code-map ROOT"; exit 2 ;;
esac
finish
