# Sourced by the tests that run the documented recipes, so that they run the
# very lines a user copies. Needs $root, the source tree.
manual=$root/doc/manual.md
readme=$root/README.md

# The fenced block after "<!-- snippet: NAME -->" in the manual, or in FILE;
# a block indented in a list item comes without its indent.
snippet() {
  awk -v marker="<!-- snippet: $1 -->" '
    { line = $0; sub(/^ +/, "", line) }
    line == marker { found = 1; next }
    found && line ~ /^```/ {
      if (inside) exit
      inside = 1; indent = length($0) - length(line); next
    }
    found && inside { print substr($0, indent + 1) }' "${2:-$manual}"
}

# The README shows a few of the manual's recipes again: each must be the
# manual's, which the tests run.
same_in_readme() {
  local mine
  mine=$(snippet "$1" "$readme")
  [ -n "$mine" ] || return 0
  [[ $mine == "$(snippet "$1")" ]] || { echo "FAIL: the README's '$1' differs from the manual's"; exit 1; }
}
