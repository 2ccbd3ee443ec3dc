#!/usr/bin/env bash
# Completes lua_bundle command lines in the real shell with the completion
# files of COMPLETIONS_DIR, laid out under a private prefix as they are
# installed, in a fresh folder holding bundles, other files, a folder with a
# space in its name and one with a colon; compares every candidate exactly.
#
#   completion_test.sh bash|zsh|fish COMPLETIONS_DIR [TOOL]
#
# TOOL, the built lua_bundle, is what the shells find on PATH (fish
# completes a command only once it finds it); none of them runs it, and
# without TOOL /bin/true stands in.
# Exits 77 (skipped) when the shell is not installed.
set -euo pipefail
shell=$1 completions=$(realpath "$2") tool=${3:+$(realpath "$3")}
here=$(dirname "$(realpath "$0")")/completion

case $shell in
  bash | zsh | fish) ;;
  *) echo "unknown shell $shell"; exit 2 ;;
esac
command -v "$shell" >/dev/null || { echo "$shell is not installed: skipped"; exit 77; }
if [ "$shell" = bash ] && [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed: skipped"
  exit 77
fi
# The typing is done on a pseudo-terminal by script, from Debian's
# essential bsdutils.
command -v script >/dev/null || { echo "script (bsdutils) is not installed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/bash-completion/completions" \
  "$prefix/share/zsh/vendor-completions" "$prefix/share/fish/vendor_completions.d"
ln -s "${tool:-$(type -P true)}" "$prefix/bin/lua_bundle"
ln -s "$completions/lua_bundle.bash" "$prefix/share/bash-completion/completions/lua_bundle"
ln -s "$completions/_lua_bundle" "$prefix/share/zsh/vendor-completions/_lua_bundle"
ln -s "$completions/lua_bundle.fish" "$prefix/share/fish/vendor_completions.d/lua_bundle.fish"

# The folder every line is completed in.
dir=$work/here
mkdir -p "$dir/Lua" "$dir/my dir/inner" "$dir/out/deep" "$dir/v1:2"
touch "$dir/Lua/Lua.lua" "$dir/all_test.lua" "$dir/all_test.lua.eng" "$dir/all_test.lua.eu" \
  "$dir/all_test.lua.bak" "$dir/notes.txt" "$dir/deps.d" "$dir/my dir/all_test.lua.eng" \
  "$dir/out/all_test.lua.eu" "$dir/v1:2/all_test.lua"
cd "$dir"

# A home, configuration and data of the test's own: no user's or system's
# completions for lua_bundle interfere.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_DATA_DIRS=$prefix/share PATH=$prefix/bin:/usr/bin:/bin LC_ALL=C.UTF-8 TERM=dumb
mkdir -p "$HOME"

failures=0
# check WHAT ACTUAL: compares ACTUAL with the expected text on stdin.
check() {
  local expected
  expected=$(cat)
  if [ "$2" = "$expected" ]; then
    echo "ok: $1"
  else
    echo "FAIL ($shell): $1"
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$2") | tail -n +3 || true
    failures=$((failures + 1))
  fi
}

case $shell in
bash) source "$here/bash_cases.sh" ;;
zsh) source "$here/zsh_cases.sh" ;;
fish) source "$here/fish_cases.sh" ;;
esac

if ((failures)); then
  echo "FAIL ($shell): $failures of the checks above"
  exit 1
fi
echo "PASS ($shell)"
