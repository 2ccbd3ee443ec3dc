# Sourced by completion_test.sh for fish: fish looks where the file is
# installed, then what `complete -C` lists (candidate and description), then
# what a <Tab> typed into an interactive fish makes of the line (fish's
# quoting and trailing space included). Only the installed folder is in
# fish_complete_path: no system completion interferes.
# shellcheck shell=bash disable=SC2154 # $here, $prefix and $completions come from completion_test.sh
vendor=$prefix/share/fish/vendor_completions.d

check "fish looks in share/fish/vendor_completions.d" \
  "$(fish -c 'contains -- $argv[1] $fish_complete_path && echo yes' "$vendor")" <<<yes

# listed LINE: the candidates fish lists for LINE, " -- " before each
# description in place of fish's tab.
listed() {
  fish --no-config -c 'set fish_complete_path $argv[1]; complete -C $argv[2]' "$vendor" "$1" |
    sed 's/\t/ -- /'
}

check "every option" "$(listed 'lua_bundle -')" <<'EOF_'
-C -- Change to DIR first (several stack)
-h -- Display the help and exit
-o -- Write the bundles into DIR
-q -- Do not echo the names
--check -- Write nothing; exit 1 if any bundle is out of date
--depfile -- Also write a Makefile-syntax depfile
--directory -- Change to DIR first (several stack)
--help -- Display the help and exit
--inputs -- Read no file that FILE, one path a line, does not name
--keep-unchanged -- Leave unchanged bundles untouched
--locate -- Print the script and line behind BUNDLE:LINE
--module-root -- Under --wrap=preload, the folder module paths start below
--output-dir -- Write the bundles into DIR
--quiet -- Do not echo the names
--source-map -- Also write <bundle>.map source maps
--strict -- Make any warning about the list or a script an error
--version -- Output version information and exit
--wrap -- Frame each script: none, do or preload
EOF_
check "a long option" "$(listed 'lua_bundle --ch')" <<'EOF_'
--check -- Write nothing; exit 1 if any bundle is out of date
EOF_
check "no operands" "$(listed 'lua_bundle a')" </dev/null
check "-C: directories" "$(listed 'lua_bundle -C ')" <<'EOF_'
Lua/ -- Directory
my dir/ -- Directory
out/ -- Directory
v1:2/ -- Directory
EOF_
check "-Cm: directories" "$(listed 'lua_bundle -Cm')" <<'EOF_'
-Cmy dir/ -- Directory
EOF_
check "--directory=: directories" "$(listed 'lua_bundle --directory=m')" <<'EOF_'
--directory=my dir/ -- Directory
EOF_
check "-o: into a folder with a space" "$(listed 'lua_bundle -o my\ dir/')" <<'EOF_'
my dir/inner/ -- Directory
EOF_
check "--output-dir after a colon" "$(listed 'lua_bundle --output-dir v1:')" <<'EOF_'
v1:2/ -- Directory
EOF_
check "--depfile=: files" "$(listed 'lua_bundle --depfile=')" <<'EOF_'
--depfile=all_test.lua
--depfile=all_test.lua.bak
--depfile=all_test.lua.eng
--depfile=all_test.lua.eu
--depfile=deps.d
--depfile=Lua/
--depfile=my dir/
--depfile=notes.txt
--depfile=out/
--depfile=v1:2/
EOF_
check "--inputs=: files" "$(listed 'lua_bundle --inputs=d')" <<'EOF_'
--inputs=deps.d
EOF_
check "--module-root: directories" "$(listed 'lua_bundle --module-root m')" <<'EOF_'
my dir/ -- Directory
EOF_
check "--module-root=: into a folder" "$(listed 'lua_bundle --module-root=out/')" <<'EOF_'
--module-root=out/deep/ -- Directory
EOF_
check "--wrap: the modes" "$(listed 'lua_bundle --wrap ')" <<'EOF_'
do -- Each script a block of its own
none -- The scripts one after another
preload -- Each script a module that require finds
EOF_
check "--wrap=: a mode" "$(listed 'lua_bundle --wrap=p')" <<'EOF_'
--wrap=preload -- Each script a module that require finds
EOF_
check "--wrap: no files" "$(listed 'lua_bundle --wrap deps')" </dev/null
check "--locate: bundles, folders and -" "$(listed 'lua_bundle --locate ')" <<'EOF_'
all_test.lua.eng: -- Bundle
all_test.lua.eu: -- Bundle
all_test.lua: -- Bundle
Lua/ -- Directory
my dir/ -- Directory
out/ -- Directory
v1:2/ -- Directory
- -- Standard input
EOF_
check "--locate=: bundles" "$(listed 'lua_bundle --locate=all_test.lua.e')" <<'EOF_'
--locate=all_test.lua.eng: -- Bundle
--locate=all_test.lua.eu: -- Bundle
EOF_
check "--locate: into a folder" "$(listed 'lua_bundle --locate out/')" <<'EOF_'
out/all_test.lua.eu: -- Bundle
out/deep/ -- Directory
EOF_
check "--locate: into a folder with a space" "$(listed 'lua_bundle --locate my\ dir/')" <<'EOF_'
my dir/all_test.lua.eng: -- Bundle
my dir/inner/ -- Directory
EOF_
check "--locate: in an open quote" "$(listed 'lua_bundle --locate "my dir/a')" <<'EOF_'
my dir/all_test.lua.eng: -- Bundle
EOF_
check "--locate: a folder with a colon" "$(listed 'lua_bundle --locate v1:')" <<'EOF_'
v1:2/ -- Directory
EOF_
check "--locate: in a folder with a colon" "$(listed 'lua_bundle --locate v1:2/')" <<'EOF_'
v1:2/all_test.lua: -- Bundle
EOF_
check "--locate: after the colon" "$(listed 'lua_bundle --locate all_test.lua:')" </dev/null
# Fish lists the options as well for a word that starts with "-".
check "--locate -: the filter" "$(listed 'lua_bundle --locate -' | head -n 1)" <<'EOF_'
- -- Standard input
EOF_

# typed LINE...: what each LINE becomes after <Tab> in an interactive fish
# on a pseudo-terminal (script), one line each, in brackets: a trailing
# space stays in sight.
typed() {
  local keys="" line
  for line; do keys+="$line"$'\t\x14'; done
  printf '%sexit\r' "$keys" | LB_VENDOR=$vendor LB_RC=$here/fish_typed.fish \
    timeout 60 script -qec 'fish --no-config -i -C "set fish_complete_path \$LB_VENDOR; source \$LB_RC"' \
      /dev/null |
    tr -d '\r' | sed -n 's/^@@\(.*\)@@$/[\1]/p'
}

check "typed: a line after <Tab>" "$(typed \
  'lua_bundle --ke' \
  'lua_bundle --ou' \
  'lua_bundle -C my' \
  'lua_bundle --depfile no' \
  'lua_bundle --inputs no' \
  'lua_bundle --module-root my' \
  'lua_bundle --wrap pr' \
  'lua_bundle --wrap=d' \
  'lua_bundle --locate all_test.lua.eu' \
  'lua_bundle --locate my' \
  'lua_bundle --locate my\ dir/a' \
  'lua_bundle --locate "my dir/a' \
  'lua_bundle --locate=out/a' \
  'lua_bundle --locate v1' \
  'lua_bundle --locate v1:2/' \
  'lua_bundle --locate all_test.lua:1')" <<'EOF_'
[lua_bundle --keep-unchanged ]
[lua_bundle --output-dir ]
[lua_bundle -C my\ dir/]
[lua_bundle --depfile notes.txt ]
[lua_bundle --inputs notes.txt ]
[lua_bundle --module-root my\ dir/]
[lua_bundle --wrap preload ]
[lua_bundle --wrap=do ]
[lua_bundle --locate all_test.lua.eu:]
[lua_bundle --locate my\ dir/]
[lua_bundle --locate my\ dir/all_test.lua.eng:]
[lua_bundle --locate "my dir/all_test.lua.eng:]
[lua_bundle --locate=out/all_test.lua.eu:]
[lua_bundle --locate v1:2/]
[lua_bundle --locate v1:2/all_test.lua:]
[lua_bundle --locate all_test.lua:1]
EOF_
