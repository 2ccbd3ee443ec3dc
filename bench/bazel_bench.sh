#!/usr/bin/env bash
# What Bazel adds to a bundle run: on 3,000 names of about 4 KiB (9,000
# editions, generated), the median wall time of
#
# - a plain `lua_bundle -q` run, and one under --inputs naming every file;
# - `bazel build` of the lua_bundle rule (packaging/bazel) when the action
#   runs: in the linux-sandbox (the processwrapper-sandbox where that cannot
#   run) and unsandboxed (--spawn_strategy=local);
# - `bazel build` when the action comes from a disk cache, and from an HTTP
#   cache (nginx with WebDAV on 127.0.0.1, when nginx is installed);
# - `bazel build` with nothing to do, which is Bazel's own cost of looking
#   at the 9,000 files;
# - the LuaBundle action itself, as Bazel's profile times it.
#
# Every round edits the last script, so that each build has an action to
# run or to fetch; the cache hits switch between two states stored before
# the first round, which the local action cache never holds at that point.
# Ratios are medians of each round's own ratio. Prints markdown rows
# `| workload | measure | value |`, as bench/bench.py does.
#
#   bench/bazel_bench.sh [--tool build/lua_bundle] [--names 3000] [--rounds 9]
#
# Needs bazel (Debian's bazel-bootstrap) and python3; works offline.
# Everything, Bazel's output base and HOME included, lives in one temporary
# folder, removed at the end with the Bazel server and nginx stopped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tool=$root/build/lua_bundle names=3000 rounds=9
while (($#)); do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --names) names=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [--tool TOOL] [--names N] [--rounds N]" >&2; exit 2 ;;
  esac
done
tool=$(realpath "$tool")
for program in bazel python3; do
  command -v "$program" >/dev/null || { echo "$program is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
base=$work/base nginx_pid=
cleanup() {
  [ -d "$base" ] && (cd "$work/ws" && bazel --output_user_root="$work/root" --output_base="$base" shutdown) >/dev/null 2>&1
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"

# The workspace: the tool and the rule in //tools, the list at the top and
# the scripts under scripts/, named as bench/bench.py names them, sizes
# spread around 4 KiB.
ws=$work/ws
mkdir -p "$ws/tools" "$ws/Lua" "$work/out"
touch "$ws/WORKSPACE"
cp "$tool" "$ws/tools/lua_bundle"
cp "$root/packaging/bazel/lua_bundle.bzl" "$ws/tools/"
echo 'exports_files(["lua_bundle"])' >"$ws/tools/BUILD"
(
  cd "$ws"
  awk -v count="$names" 'BEGIN {
    srand(1)
    line = "local value = compute(value, 42) -- filler line for size\n"
    print "-- Generated benchmark list.\nlocal scripts = {" > "Lua/Lua.lua"
    for (i = 0; i < count; i++) {
      name = sprintf("scripts/%03d/script_%05d.lua", int(i / 500), i)
      if (i % 500 == 0) system("mkdir -p " substr(name, 1, 11))
      printf "  \"%s\",\n", name > "Lua/Lua.lua"
      size = int(4096 * exp(0.8 * (rand() + rand() + rand() - 1.5)))
      body = ""
      while (length(body) < size) body = body line
      for (s = 0; s < 3; s++) {
        suffix = s == 0 ? "" : (s == 1 ? ".eng" : ".eu")
        printf "%s%s\n", substr(body, 1, size - 1), suffix > (name suffix)
        close(name suffix)
      }
    }
    print "}\n\nreturn scripts" > "Lua/Lua.lua"
  }'
)
cat >"$ws/BUILD" <<'BUILD'
load("//tools:lua_bundle.bzl", "lua_bundle")

lua_bundle(
    name = "bundles",
    list = "Lua/Lua.lua",
    srcs = glob(["scripts/**/*.lua", "scripts/**/*.lua.eng", "scripts/**/*.lua.eu"]),
    tool = "//tools:lua_bundle",
)
BUILD
cat >"$ws/.bazelrc" <<'RC'
startup --host_jvm_args=-XX:-UsePerfData
build --symlink_prefix=/ --nosandbox_debug --jobs=8
RC
last=$(printf 'scripts/%03d/script_%05d.lua' $(((names - 1) / 500)) $((names - 1)))
cp "$ws/$last" "$work/last.lua"
# edit STATE: the last script as it was, plus a line naming STATE.
edit() { { cat "$work/last.lua"; echo "-- $1"; } >"$ws/$last"; }
# Every file the action reads, spelt from the workspace's top.
{ echo Lua/Lua.lua; (cd "$ws" && find scripts -type f | sort); } >"$work/declared.txt"

bz() { (cd "$ws" && bazel --output_user_root="$work/root" --output_base="$base" "$@"); }
sandbox=linux-sandbox
if ! "$(bz info install_base 2>/dev/null)/linux-sandbox" -- /bin/true >/dev/null 2>&1; then
  sandbox=processwrapper-sandbox
fi
profile=$work/profile.json

# The HTTP cache, when nginx is there: its files in $work, a free port.
cache=
if command -v nginx >/dev/null; then
  source "$here/../tests/e2e/nginx_dav.sh"
  dav=$work/nginx
  if start_dav "$dav"; then
    cache=--remote_cache=http://127.0.0.1:$port
  else
    echo "nginx did not start: no HTTP cache rows" >&2
  fi
fi

# seconds COMMAND...: runs it, prints its wall time in seconds.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log" >&2; echo "'$*' failed" >&2; exit 1; }
  echo "$EPOCHREALTIME - $start" | awk '{ printf "%.6f\n", $1 - $3 }'
}
# The LuaBundle action's duration in the last profile, in seconds.
action_seconds() {
  python3 - "$profile" <<'PY'
import json, sys
events = json.load(open(sys.argv[1]))
events = events["traceEvents"] if isinstance(events, dict) else events
d = [e["dur"] for e in events if e.get("ph") == "X" and "Bundling the Lua scripts" in e.get("name", "")]
print("%.6f" % (max(d) / 1e6) if d else "nan")
PY
}
# build MODE: a build of the bundles in that mode, its wall time.
build() {
  case $1 in
    sandboxed) seconds bz build --spawn_strategy="$sandbox" --profile="$profile" //:bundles ;;
    local) seconds bz build --spawn_strategy=local --profile="$profile" //:bundles ;;
    disk) seconds bz build --disk_cache="$work/disk" //:bundles ;;
    http) seconds bz build "$cache" //:bundles ;;
    noop) seconds bz build //:bundles ;;
  esac
}
expect() { grep -q "$1" "$work/last.log" || { cat "$work/last.log" >&2; echo "the build did not show '$1'" >&2; exit 1; }; }

# Warm up: the server, the package, two states stored in each cache.
bz build --spawn_strategy="$sandbox" //:bundles >/dev/null 2>&1
for state in A B; do
  edit "$state"
  bz build --spawn_strategy="$sandbox" --disk_cache="$work/disk" ${cache:+"$cache"} //:bundles >/dev/null 2>&1
done
plain=(env -C "$ws" "$tool" -q -o "$work/out")
declared=(env -C "$ws" "$tool" -q --strict -o "$work/out" --inputs="$work/declared.txt")
"${plain[@]}"

declare -A t
for ((r = 0; r < rounds; r++)); do
  state=$([ $((r % 2)) = 0 ] && echo A || echo B)
  edit "$state"
  t[disk,$r]=$(build disk); expect "remote cache hit"  # a disk cache hit too, in Bazel 4.2
  if [ -n "$cache" ]; then
    edit "$([ "$state" = A ] && echo B || echo A)"
    t[http,$r]=$(build http); expect "remote cache hit"
  fi
  edit "round $r sandboxed"
  t[sandboxed,$r]=$(build sandboxed); expect "1 $sandbox"
  t[action_sandboxed,$r]=$(action_seconds)
  t[noop,$r]=$(build noop); expect "0 processes\|1 process: 1 internal"
  edit "round $r local"
  t[local,$r]=$(build local); expect "1 local"
  t[action_local,$r]=$(action_seconds)
  t[plain,$r]=$(seconds "${plain[@]}")
  t[declared,$r]=$(seconds "${declared[@]}")
done

# median KEY [OVER]: the median over the rounds of t[KEY], or of
# t[KEY] / t[OVER].
median() {
  local r
  for ((r = 0; r < rounds; r++)); do
    if [ -n "${2:-}" ]; then echo "${t[$1,$r]} ${t[$2,$r]}"; else echo "${t[$1,$r]} 1"; fi
  done | awk '{ print $1 / $2 }' | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'
}
ms() { awk -v s="$(median "$1")" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
ratio() { awk -v x="$(median "$1" "$2")" 'BEGIN { printf "%.2f", x }'; }

workload="$names names, ~4 KiB"
row() { printf '| %-18s | %-44s | %10s |\n' "$workload" "$1" "$2"; }
echo "Bazel $(dpkg-query -W -f '${Version}' bazel-bootstrap 2>/dev/null || bazel --version)," \
  "$(nproc) cores, $rounds rounds, sandbox: $sandbox"
echo
printf '| %-18s | %-44s | %10s |\n' workload measure value
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..20})" "$(printf -- '-%.0s' {1..46})" "$(printf -- '-%.0s' {1..11}):"
row "lua_bundle -q wall time" "$(ms plain)"
row "lua_bundle -q --strict --inputs wall time" "$(ms declared)"
row "--inputs / plain" "$(ratio declared plain)"
row "bazel build, action in the $sandbox" "$(ms sandboxed)"
row "bazel build, action unsandboxed" "$(ms local)"
row "bazel build, disk cache hit" "$(ms disk)"
[ -n "$cache" ] && row "bazel build, HTTP cache hit (nginx)" "$(ms http)"
row "bazel build, nothing to do" "$(ms noop)"
row "LuaBundle action, $sandbox" "$(ms action_sandboxed)"
row "LuaBundle action, unsandboxed" "$(ms action_local)"
row "sandboxed build / lua_bundle -q" "$(ratio sandboxed plain)"
row "unsandboxed build / lua_bundle -q" "$(ratio local plain)"
row "disk cache hit / lua_bundle -q" "$(ratio disk plain)"
[ -n "$cache" ] && row "HTTP cache hit / lua_bundle -q" "$(ratio http plain)"
row "sandboxed action / unsandboxed action" "$(ratio action_sandboxed action_local)"
exit 0
