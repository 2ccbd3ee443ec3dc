#!/usr/bin/env bash
# The source maps of a project's bundles, read by a real consumer, the npm
# package source-map-js: every line of every bundle must map to exactly the
# script line that --locate names, and frame lines to nothing.
#
#   source_map_test.sh TOOL CACHE_DIR
#
# Exits 77 (skipped) without node and npm.
set -euo pipefail
tool=$(realpath "$1") cache=$2
command -v node >/dev/null && command -v npm >/dev/null || { echo "no node or npm: skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)

# The consumer, pinned, fetched once into the cache.
version=1.3.0
consumer=$cache/source-map-js-$version
if [ ! -f "$consumer/package/source-map.js" ]; then
  mkdir -p "$cache"
  scratch=$(mktemp -d "$cache/fetch.XXXXXX")
  (cd "$scratch" && npm pack --silent "source-map-js@$version" >/dev/null && tar xzf "source-map-js-$version.tgz")
  rm -rf "$consumer"
  mv "$scratch" "$consumer"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
p=$work/game/src
mkdir -p "$p/Lua" "$p/scripts/ui" "$work/game/out"
printf 'return {\n  "scripts/config.lua",\n  "scripts/ui/my menu.lua",\n  "scripts/mixed.lua",\n  "scripts/config.lua",\n  "scripts/frames.lua",\n}\n' >"$p/Lua/Lua.lua"
for suffix in "" .eng .eu; do
  printf 'width = 640\nheight = 480\n' >"$p/scripts/config.lua$suffix"
  printf 'local menu = {}\r\nfunction menu.show()\r\n  print("menu")\r\nend\r\nreturn menu' >"$p/scripts/ui/my menu.lua$suffix"
  printf '\ra = 1\rb = 2\n\rc = 3\r\n\nd = 4' >"$p/scripts/mixed.lua$suffix"
  printf -- '-- End\n\n-- Start fake.lua\n\nz = 3\n' >"$p/scripts/frames.lua$suffix"
done
# From the top, from the bundles' folder and from the scripts' folder, the
# map, --locate and the filter name the same script line, by a path that
# opens the script from there.
check_all() {
  local from dir at bundle lines line one status want
  for from in "$work/game:out/" "$work/game/out:" "$p:../out/"; do
    dir=${from%%:*} at=${from#*:}
    for bundle in all_test.lua all_test.lua.eng all_test.lua.eu; do
      # How many lines the bundle has, in --locate's own words.
      lines=$(cd "$dir" && "$tool" --locate "$at$bundle:999999" 2>&1 | sed -n 's/.*the bundle has \([0-9]*\) lines.*/\1/p' || true)
      [ -n "$lines" ] || { echo "FAIL: cannot tell how long $bundle is, from $dir"; exit 1; }
      for ((line = 1; line <= lines; line++)); do echo "$at$bundle:$line:"; done |
        (cd "$dir" && "$tool" --locate -) >"$dir/located"
      # One line asked alone gives what the filter gives; a frame line
      # (status 1) the filter leaves as it was.
      for line in 3 $((lines / 2)) $((lines - 2)); do
        status=0
        one=$(cd "$dir" && "$tool" --locate "$at$bundle:$line" 2>/dev/null) || status=$?
        case $status in
          0) want="$one:" ;;
          1) want="$at$bundle:$line:" ;;
          *) echo "FAIL: from $dir, --locate $at$bundle:$line ended with status $status"; exit 1 ;;
        esac
        [[ $(sed -n "${line}p" "$dir/located") == "$want" ]] ||
          { echo "FAIL: from $dir, --locate $at$bundle:$line gives '$one' (status $status), the filter $(sed -n "${line}p" "$dir/located")"; exit 1; }
      done
      node "$here/source_map_check.js" "$consumer/package/source-map.js" "$work/game/out/$bundle" "$dir/located"
      rm "$dir/located"
    done
  done
}

"$tool" -q -C "$p" -o ../out --source-map
check_all
# Each script in a block of its own: the lines that wrap it map to nothing.
"$tool" -q -C "$p" -o ../out --source-map --wrap=do
grep -qx do "$work/game/out/all_test.lua" || { echo "FAIL: no block in the wrapped bundle"; exit 1; }
check_all
echo PASS
