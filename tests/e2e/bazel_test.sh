#!/usr/bin/env bash
# Runs the Bazel rule of packaging/bazel with the real Bazel (Debian's
# bazel-bootstrap), on the shipped example and the manual's BUILD snippet:
#
# - a sandboxed build gives the example's expected bundles, byte for byte,
#   with the list at the workspace's top and in a package `game`;
# - the same unsandboxed (--spawn_strategy=local), and the .bazelrc line
#   the manual recommends sandboxes the action even then;
# - a script the list names but srcs leaves out fails the build with the
#   tool's own message, sandboxed and not;
# - through an HTTP remote cache (nginx with WebDAV on 127.0.0.1), a copy
#   of the workspace at another path, with another output base, gets a
#   cache hit and the same bundles and maps, and makes the same bytes again
#   without any cache.
#
#   bazel_test.sh TOOL SOURCE_DIR
#
# Exits 77 (skipped) when bazel or nginx is not installed. Works offline.
# Everything, Bazel's output bases and HOME included, lies in one temporary
# folder, and every Bazel server it starts is shut down at the end.
#
# Where the linux-sandbox cannot run (no user namespaces for an
# unprivileged user), the sandboxed builds use the processwrapper-sandbox
# and say so; LUA_BUNDLE_TEST_BAZEL_SANDBOX=processwrapper-sandbox forces it.
#
# Unsandboxed, the exec root's `game` is a symbolic link into the
# workspace: the `..` of `-C game -o ../bazel-out/...` must climb as it is
# spelt, to the exec root's bazel-out, not the workspace's.
set -euo pipefail
tool=$(realpath "$1") root=$(realpath "$2")

for client in bazel nginx; do
  command -v "$client" >/dev/null || { echo "$client is not installed: skipped"; exit 77; }
done
echo "bazel: $(realpath "$(command -v bazel)"), $(dpkg-query -W -f '${Package} ${Version}' bazel-bootstrap 2>/dev/null || bazel --version)"
echo "nginx: $(nginx -v 2>&1)"

check=setup
fail() { echo "FAIL ($check): $*"; exit 1; }

work=$(mktemp -d)
# The output bases in use, each with its workspace, shut down at the end
# from there (elsewhere the startup options would differ, and the client
# would kill the server instead); nginx's process.
declare -A bases=()
nginx_pid=
cleanup() {
  local base
  for base in "${!bases[@]}"; do
    (cd "${bases[$base]}" && bazel --output_user_root="$work/root" --output_base="$base" shutdown) \
      >/dev/null 2>&1 || true
  done
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true  # Bazel leaves its outputs read-only
  rm -rf "$work"
}
trap cleanup EXIT

# No user's settings are read and nothing is written outside $work: the
# client and server take HOME from here, and the JVM keeps no perf data in
# /tmp.
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"

source "$(dirname "${BASH_SOURCE[0]}")/doc_snippet.sh"
source "$(dirname "${BASH_SOURCE[0]}")/nginx_dav.sh"

# The workspace: the tool and the rule in //tools, the manual's BUILD
# snippet at the top over the shipped example, and again in //game over a
# copy of it. The top package has two targets more: the bundles with their
# maps, and one whose srcs leave out an edition the list names.
ws=$work/ws
mkdir -p "$ws/tools" "$ws/game"
touch "$ws/WORKSPACE"
cp "$tool" "$ws/tools/lua_bundle"
cp "$root/packaging/bazel/lua_bundle.bzl" "$ws/tools/"
echo 'exports_files(["lua_bundle"])' >"$ws/tools/BUILD"
cp -R "$root/example/Lua" "$root/example/scripts" "$ws/"
cp -R "$root/example/Lua" "$root/example/scripts" "$ws/game/"
snippet BUILD >"$ws/BUILD"
[ -s "$ws/BUILD" ] || fail "no BUILD snippet in the manual"
# The shipped BUILD.example is the snippet with comments.
[ "$(grep -v -e '^#' -e '^$' "$root/packaging/bazel/BUILD.example")" = "$(grep -v '^$' "$ws/BUILD")" ] ||
  fail "packaging/bazel/BUILD.example is not the manual's BUILD snippet"
cp "$ws/BUILD" "$ws/game/BUILD"
cat >>"$ws/BUILD" <<'BUILD'

lua_bundle(
    name = "mapped",
    list = "Lua/Lua.lua",
    srcs = glob(["scripts/**"]),
    source_map = True,
    tool = "//tools:lua_bundle",
)

lua_bundle(
    name = "undeclared",
    list = "Lua/Lua.lua",
    srcs = glob(["scripts/**"], exclude = ["scripts/util.lua.eng"]),
    tool = "//tools:lua_bundle",
)
BUILD
# No convenience links (bazel-bin and the like): the workspace is copied
# later, and an unsandboxed action that strays out of the exec root must
# not find the outputs through them. Sandbox folders are not kept, as
# Debian's /etc/bazel/bazelrc asks. Servers left behind by a killed test
# end on their own.
cat >"$ws/.bazelrc" <<'RC'
startup --max_idle_secs=300 --host_jvm_args=-XX:-UsePerfData
build --symlink_prefix=/ --nosandbox_debug
RC

# bz WORKSPACE OUTPUT_BASE ARG...: bazel in WORKSPACE with its own output base.
bz() {
  local dir=$1 base=$2
  shift 2
  bases[$base]=$dir
  (cd "$dir" && bazel --output_user_root="$work/root" --output_base="$base" "$@")
}

# Output of the last build, for the checks that follow.
out=$work/build.log
# build WORKSPACE OUTPUT_BASE ARG...: a build that must succeed; its
# command and Bazel's count of processes are shown.
build() {
  echo "== ${1#"$work"/}: bazel ${*:3}"
  bz "$@" >"$out" 2>&1 || { cat "$out"; fail "'bazel ${*:3}' failed"; }
  grep -m 1 '^INFO: [0-9]* process' "$out" || true
}
# build_fails WORKSPACE OUTPUT_BASE ARG...: a build that must fail.
build_fails() {
  echo "== ${1#"$work"/}: bazel ${*:3}, which must fail"
  if bz "$@" >"$out" 2>&1; then cat "$out"; fail "'bazel ${*:3}' succeeded"; fi
}
# ran HOW: the build's summary counts a process run so ("linux-sandbox",
# "local", "remote cache hit").
ran() { grep -q "^INFO: [0-9]* processes\?: .*[0-9] $1\b" "$out"; }

# same_files DIR1 DIR2 NAME...: each NAME is byte for byte the same in both.
same_files() {
  local a=$1 b=$2 name
  shift 2
  for name; do
    [ -f "$a/$name" ] || fail "$a/$name was not made"
    cmp -s "$a/$name" "$b/$name" || fail "$a/$name differs from $b/$name"
  done
}
bundles=(all_test.lua all_test.lua.eng all_test.lua.eu)
maps=(all_test.lua.map all_test.lua.eng.map all_test.lua.eu.map)
expected=$root/example/expected

# The sandbox: the linux-sandbox where it runs, as Bazel itself tries it.
base1=$work/base1
bin1=$(bz "$ws" "$base1" info bazel-bin 2>/dev/null) || fail "bazel info failed"
sandbox=${LUA_BUNDLE_TEST_BAZEL_SANDBOX:-linux-sandbox}
if [ "$sandbox" = linux-sandbox ]; then
  install_base=$(bz "$ws" "$base1" info install_base 2>/dev/null)
  if ! "$install_base/linux-sandbox" -- /bin/true >/dev/null 2>&1; then
    sandbox=processwrapper-sandbox
    echo "NOTE: the linux-sandbox cannot run here (as $(id -un 2>/dev/null || id -u));" \
      "the sandboxed builds use the processwrapper-sandbox"
  fi
fi
echo "sandboxed builds: --spawn_strategy=$sandbox"

check="sandboxed build of the example"
build "$ws" "$base1" build --spawn_strategy="$sandbox" //:bundles //game:bundles
ran "$sandbox" || { cat "$out"; fail "the action did not run in the $sandbox"; }
same_files "$bin1/bundles" "$expected" "${bundles[@]}"
check="sandboxed build of the list in a package"
same_files "$bin1/game/bundles" "$expected" "${bundles[@]}"
[ ! -e "$ws/game/all_test.lua" ] && [ ! -e "$ws/all_test.lua" ] || fail "bundles were written into the workspace"

check="undeclared script, sandboxed"
message='lua_bundle: Lua/Lua.lua:7: "scripts/util.lua.eng": not among the declared inputs (--inputs)'
for strategy in "$sandbox" local; do
  [ "$strategy" = local ] && check="undeclared script, unsandboxed"
  build_fails "$ws" "$base1" build --spawn_strategy="$strategy" //:undeclared
  grep -qxF "$message" "$out" || { cat "$out"; fail "the build did not fail with the tool's message"; }
  [ -z "$(ls "$bin1/undeclared" 2>/dev/null | grep -v '\.params$')" ] || fail "the failed build left outputs"
done

# Unsandboxed, from scratch: clean drops the action cache and the outputs.
check="unsandboxed build of the example"
bz "$ws" "$base1" clean >/dev/null 2>&1
build "$ws" "$base1" build --spawn_strategy=local //:bundles
ran local || { cat "$out"; fail "the action did not run unsandboxed"; }
same_files "$bin1/bundles" "$expected" "${bundles[@]}"
check="unsandboxed build of the list in a package"
build "$ws" "$base1" build --spawn_strategy=local //game:bundles
same_files "$bin1/game/bundles" "$expected" "${bundles[@]}"
[ ! -e "$ws/bazel-out" ] || fail "the tool wrote into the workspace, out of the exec root"

# The recommended .bazelrc's strategy line wins over --spawn_strategy=local.
check="the recommended --strategy line"
rc=$(snippet .bazelrc)
[ "$(grep -v -e '^#' -e '^$' "$root/packaging/bazel/bazelrc")" = "$rc" ] ||
  fail "packaging/bazel/bazelrc is not the manual's .bazelrc snippet"
strategy=$(grep -o -e '--strategy=LuaBundle=[a-z-]*' <<<"$rc") ||
  fail "the manual's .bazelrc has no --strategy=LuaBundle line"
bz "$ws" "$base1" clean >/dev/null 2>&1
build "$ws" "$base1" build --spawn_strategy=local "$strategy" //:bundles
ran local && { cat "$out"; fail "$strategy did not sandbox the action under --spawn_strategy=local"; }
ran "[a-z]*-sandbox" || { cat "$out"; fail "$strategy did not sandbox the action"; }
same_files "$bin1/bundles" "$expected" "${bundles[@]}"

# The remote cache: nginx with WebDAV, its configuration, logs and store in
# $work, on a port the kernel says is free.
check="HTTP remote cache"
dav=$work/nginx
start_dav "$dav" "$dav/access.log" || { cat "$dav/error.log"; fail "nginx did not start"; }
cache=--remote_cache=http://127.0.0.1:$port
echo "remote cache: nginx on 127.0.0.1:$port"

build "$ws" "$base1" build --spawn_strategy="$sandbox" "$cache" //:mapped
ran "$sandbox" || { cat "$out"; fail "the first build did not run the action"; }
[ -n "$(ls "$dav/store/ac" 2>/dev/null)" ] && [ -n "$(ls "$dav/store/cas" 2>/dev/null)" ] ||
  { cat "$dav/error.log"; fail "the first build uploaded nothing"; }
same_files "$bin1/mapped" "$expected" "${bundles[@]}"

# The copy: its own path and output base, the sources only, built from a
# shell with another PATH and TMPDIR.
ws2=$work/elsewhere/ws
mkdir -p "$ws2" "$work/elsewhere/bin" "$work/elsewhere/tmp"
export PATH=$work/elsewhere/bin:$PATH TMPDIR=$work/elsewhere/tmp
(cd "$ws" && tar cf - .) | (cd "$ws2" && tar xf -)
base2=$work/base2
bin2=$(bz "$ws2" "$base2" info bazel-bin 2>/dev/null) || fail "bazel info failed in the copy"
[ "$bin2" != "$bin1" ] || fail "the copy shares the first output tree"
build "$ws2" "$base2" build --spawn_strategy="$sandbox" "$cache" //:mapped
ran "remote cache hit" || { cat "$out"; fail "the copy got no remote cache hit"; }
same_files "$bin2/mapped" "$bin1/mapped" "${bundles[@]}" "${maps[@]}"

check="rebuild without a cache"
bz "$ws2" "$base2" clean >/dev/null 2>&1
build "$ws2" "$base2" build --spawn_strategy="$sandbox" //:mapped
ran "$sandbox" || { cat "$out"; fail "the action did not run again"; }
same_files "$bin2/mapped" "$bin1/mapped" "${bundles[@]}" "${maps[@]}"

echo "PASS"
