#!/usr/bin/env bash
# Runs the manual's worked examples that are not build recipes, as a user
# would paste them:
#   penlight    Debian's penlight bundled with --wrap=preload and required
#               from the bundle alone, in lua5.4;
#   ci-inputs   a CI script that holds the bundles to the files git tracks
#               with --inputs, on a copy of the example: it builds, and an
#               untracked script the list names fails the run.
#
#   manual_examples_test.sh TOOL REPO_ROOT NAME
#
# Exits 77 (skipped) when the example's clients are not installed.
set -euo pipefail
tool=$(realpath "$1") root=$(realpath "$2") name=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$tool" "$work/bin/lua_bundle"
export PATH="$work/bin:$PATH"

fail() { echo "FAIL ($name): $*"; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/doc_snippet.sh"
example=$(snippet "$name")
[ -n "$example" ] || fail "no snippet '$name' in the manual"

case $name in
  penlight)
    command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed: skipped"; exit 77; }
    compgen -G "/usr/share/lua/5.4/pl/*.lua" >/dev/null ||
      { echo "lua-penlight is not installed: skipped"; exit 77; }
    got=$(cd "$work" && bash -euo pipefail -c "$example") || fail "the example failed"
    [ "$got" = $'1,2,3\nhi' ] || fail "it printed: $got"
    ;;
  ci-inputs)
    command -v git >/dev/null || { echo "git is not installed: skipped"; exit 77; }
    export HOME=$work/home GIT_CONFIG_NOSYSTEM=1
    unset GIT_DIR GIT_INDEX_FILE GIT_WORK_TREE
    mkdir -p "$HOME" "$work/repo"
    cp -r "$root/example" "$work/repo/game"
    rm -rf "$work/repo/game/expected"
    cd "$work/repo"
    git init -q . && git add game
    bash -euo pipefail -c "$example" >/dev/null || fail "the example failed on tracked files"
    for b in all_test.lua all_test.lua.eng all_test.lua.eu; do
      cmp -s "game/$b" "$root/example/expected/$b" || fail "game/$b is not example/expected/$b"
    done
    # A script the list names that git does not track is refused.
    git rm -q --cached game/scripts/ui/menu.lua.eng
    if out=$(bash -euo pipefail -c "$example" 2>&1); then fail "an untracked script was bundled"; fi
    want='lua_bundle: game/Lua/Lua.lua:'
    [[ $out == "$want"*'"scripts/ui/menu.lua.eng": not among the declared inputs (--inputs)' ]] ||
      fail "it said: $out"
    ;;
  *) fail "no such example" ;;
esac
echo "ok: $name"
