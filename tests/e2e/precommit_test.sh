#!/usr/bin/env bash
# Runs the manual's commit-hook recipes with the real pre-commit and git: the
# framework with this repository's .pre-commit-hooks.yaml, its `repo: local`
# form, and the plain .git/hooks/pre-commit script. Each must refuse a
# commit that stages a script without its rebuilt bundles and take the one
# that stages both; and, under --strict, refuse a list that warns, though
# the bundles a build made from it without --strict match it.
#
#   precommit_test.sh TOOL REPO_ROOT
#
# Exits 77 (skipped) when git or pre-commit is not installed. Works offline:
# the framework fetches the hooks from a local repository.
set -euo pipefail
tool=$(realpath "$1") root=$(realpath "$2")
recipe=setup

for client in git pre-commit; do
  command -v "$client" >/dev/null || { echo "$client is not installed: skipped"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Nothing outside $work is read or written: no user's git or pre-commit
# settings, caches or temporary files, and no git state of a caller that
# runs this from a hook of its own.
unset GIT_DIR GIT_INDEX_FILE GIT_WORK_TREE GIT_PREFIX GIT_OBJECT_DIRECTORY GIT_CONFIG_GLOBAL \
  GIT_CONFIG_COUNT SKIP
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/cache \
  PRE_COMMIT_HOME=$work/pre-commit TMPDIR=$work/tmp GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME" "$TMPDIR" "$work/bin"
git config --global user.name "lua_bundle tests"
git config --global user.email tests@example.invalid
git config --global init.defaultBranch main
ln -s "$tool" "$work/bin/lua_bundle"
export PATH="$work/bin:$PATH"

fail() { echo "FAIL ($recipe): $*"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/doc_snippet.sh"
source "$(dirname "${BASH_SOURCE[0]}")/bad_lists.sh"

# What the framework fetches: the shipped hooks file, committed in a
# repository of its own, so that a change not yet committed is tried too.
hooks=$work/hooks
mkdir -p "$hooks"
[ -f "$root/.pre-commit-hooks.yaml" ] || fail "no .pre-commit-hooks.yaml at the repository root"
cp "$root/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" init -q
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -qm hooks
hooks_rev=$(git -C "$hooks" rev-parse HEAD)
pre-commit validate-manifest "$hooks/.pre-commit-hooks.yaml" ||
  fail ".pre-commit-hooks.yaml is not a valid manifest"

# new_repo DIR: a game whose list is game/Lua/Lua.lua, bundles committed.
new_repo() {
  local repo=$1 name suffix
  mkdir -p "$repo/game/Lua"
  printf 'return {\n  "intro.lua",\n  "my level.lua",\n}\n' >"$repo/game/Lua/Lua.lua"
  for name in intro.lua "my level.lua"; do
    for suffix in "" .eng .eu; do echo "print('$name$suffix')" >"$repo/game/$name$suffix"; done
  done
  lua_bundle -q -C "$repo/game"
  git -C "$repo" init -q
}

commits() { git rev-list --count HEAD; }

# must_refuse WHY GIT-COMMIT-ARGS...: the hook stops the commit.
must_refuse() {
  local why=$1 before
  shift
  before=$(commits)
  if git commit -q -m "$why" "$@" >"$work/out" 2>&1; then
    cat "$work/out"
    fail "a commit went in although $why"
  fi
  grep -q "lua_bundle: " "$work/out" || { cat "$work/out"; fail "the hook did not say why ($why)"; }
  [ "$(commits)" = "$before" ] || fail "a refused commit was recorded"
}

# must_take WHY GIT-COMMIT-ARGS...: the hook lets the commit in.
must_take() {
  local why=$1 before
  shift
  before=$(commits)
  git commit -q -m "$why" "$@" >"$work/out" 2>&1 || { cat "$work/out"; fail "no commit although $why"; }
  [ "$(commits)" = $((before + 1)) ] || fail "no commit was recorded although $why"
}

# exercise: the cases every recipe must get right, in a repository whose
# hook is installed and whose first commit holds fresh bundles.
exercise() {
  local n bundles=(game/all_test.lua game/all_test.lua.eng game/all_test.lua.eu) before
  # Each list that warns, staged with the short or empty bundles a build
  # without --strict made from it: the hook refuses them, and the refused
  # commit leaves the bundles as they were.
  for ((n = 1; n <= bad_lists; n++)); do
    bad_list "$n" game/Lua/Lua.lua intro.lua "my level.lua"
    lua_bundle -q -C game 2>/dev/null
    git add -A game
    before=$(identity "${bundles[@]}")
    must_refuse "bad list $n is staged"
    grep -q "^lua_bundle: --strict: 1 warning taken as an error" "$work/out" ||
      { cat "$work/out"; fail "bad list $n: the hook did not refuse it on --strict"; }
    [ "$(identity "${bundles[@]}")" = "$before" ] || fail "bad list $n: the refused commit changed a bundle"
    git diff --quiet || fail "bad list $n: the refused commit left the work tree unlike the index"
  done
  git reset -q --hard HEAD
  lua_bundle --check -C game || fail "the first commit's bundles are not fresh"

  echo "print('edited')" >>"game/my level.lua.eng"
  lua_bundle -q -C game
  git add "game/my level.lua.eng"
  must_refuse "the script is staged without its bundles"
  lua_bundle --check -C game || fail "the rebuilt bundles were not left in the work tree"
  git diff --quiet -- game/all_test.lua.eng && fail "the rebuilt bundle is no longer an unstaged change"
  git add game/all_test.lua.eng
  must_take "the script and its bundles are staged"

  echo "print('edited')" >>game/intro.lua
  lua_bundle -q -C game
  must_refuse "git commit FILE leaves the bundles out" game/intro.lua
  must_take "git commit -a takes the bundles too" -a
  git diff --quiet HEAD || fail "the work tree differs from the last commit"
}

# install_framework CONFIG: a repository using the framework with CONFIG.
install_framework() {
  new_repo "$work/$recipe"
  cd "$work/$recipe"
  printf '%s\n' "$1" >.pre-commit-config.yaml
  git add -A
  git commit -qm "game and bundles"
  pre-commit install >/dev/null
}

recipe=framework
config=$(snippet .pre-commit-config.yaml)
[ -n "$config" ] || fail "no .pre-commit-config.yaml snippet in the manual"
grep -q "^ *rev: " <<<"$config" || fail "the .pre-commit-config.yaml snippet names no rev"
# The manual's hook as published, fetched here from the local copy.
config=$(sed -e "s|^\( *- repo: \).*|\1$hooks|" -e "s|^\( *rev: \).*|\1$hooks_rev|" <<<"$config")
install_framework "$config"
exercise
echo "PASS ($recipe)"

recipe=framework-local
config=$(snippet ".pre-commit-config.yaml, local")
[ -n "$config" ] || fail "no '.pre-commit-config.yaml, local' snippet in the manual"
install_framework "$config"
exercise
echo "PASS ($recipe)"

recipe=git-hook
# A temporary folder of its own, to see that the hook cleans up after itself.
export TMPDIR=$work/tmp-git-hook
mkdir -p "$TMPDIR"
new_repo "$work/$recipe"
cd "$work/$recipe"
git add -A
git commit -qm "game and bundles"
snippet .git/hooks/pre-commit >.git/hooks/pre-commit
[ -s .git/hooks/pre-commit ] || fail "no .git/hooks/pre-commit snippet in the manual"
chmod +x .git/hooks/pre-commit
exercise
# Only this recipe sees the index alone: a listed script never added is
# missing from the commit, whatever the work tree holds.
printf 'return {\n  "intro.lua",\n  "my level.lua",\n  "outro.lua",\n}\n' >game/Lua/Lua.lua
for suffix in "" .eng .eu; do echo "print('outro.lua$suffix')" >"game/outro.lua$suffix"; done
lua_bundle -q -C game
git add game/Lua/Lua.lua game/all_test.lua game/all_test.lua.eng game/all_test.lua.eu
must_refuse "a listed script is untracked"
git add game
must_take "every listed script is staged"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the hook left its scratch copy behind"
echo "PASS ($recipe)"
