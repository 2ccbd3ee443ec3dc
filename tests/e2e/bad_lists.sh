# Sourced by the tests that run the documented recipes: the lists that every
# recipe must refuse, since each passes --strict, and a way to see that a
# refused build or commit left the files as they were.

# bad_list N LIST NAME1 NAME2: writes the Nth list that warns and, without
# --strict, gives short or empty bundles and a successful build: 1, the
# list a generator wrote without a final line feed (no names); 2, a `}` in
# a comment between the names (only NAME1); 3, NAME1 in single quotes (only
# NAME2). Both names must be scripts of the project.
bad_list() {
  case $1 in
    1) printf 'return {"%s"}' "$3" ;;
    2) printf 'return {\n  "%s", -- the last one }\n  "%s",\n}\n' "$3" "$4" ;;
    3) printf "return {\n  '%s',\n  \"%s\",\n}\n" "$3" "$4" ;;
  esac >"$2"
}
bad_lists=3

# identity FILE...: each file's inode, size, times and bytes, or "missing".
# $identity_format, when set, names the stat fields to use instead.
identity() {
  local f
  for f; do
    if [ -e "$f" ]; then
      echo "$(stat -c "${identity_format:-%i %s %y %z}" -- "$f") $(sha256sum <"$f") $f"
    else
      echo "missing $f"
    fi
  done
}
