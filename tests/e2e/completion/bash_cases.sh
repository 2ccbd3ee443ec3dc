# Sourced by completion_test.sh for bash: first what the completion
# function replies, then what a <Tab> typed into an interactive bash makes
# of the line (readline's quoting and trailing space included).
# shellcheck shell=bash disable=SC2154 # $here, $prefix and $completions come from completion_test.sh

# replies LINE WORD...: the completion's COMPREPLY, sorted, and its options.
# The words are given as bash splits LINE: apart at "=" and ":".
replies() {
  bash --norc --noprofile "$here/bash_reply.bash" "$@" 2>&1
}

check "every option" "$(replies 'lua_bundle ' lua_bundle '')" <<'EOF'
--check
--depfile=
--directory=
--help
--inputs=
--keep-unchanged
--locate
--module-root=
--output-dir=
--quiet
--source-map
--strict
--version
--wrap=
-C
-h
-o
-q
options:
EOF
check "a long option" "$(replies 'lua_bundle --ch' lua_bundle --ch)" <<'EOF'
--check
options:
EOF
check "an option that takes a value has no space" "$(replies 'lua_bundle --ou' lua_bundle --ou)" <<'EOF'
--output-dir=
options: nospace
EOF
check "-C: directories" "$(replies 'lua_bundle -C ' lua_bundle -C '')" <<'EOF'
Lua
my dir
out
v1:2
options: filenames
EOF
check "-qo: directories" "$(replies 'lua_bundle -qo o' lua_bundle -qo o)" <<'EOF'
out
options: filenames
EOF
check "--directory=: directories" "$(replies 'lua_bundle --directory=m' lua_bundle --directory = m)" <<'EOF'
my dir
options: filenames
EOF
check "--dir, cut short: directories" "$(replies 'lua_bundle --dir m' lua_bundle --dir m)" <<'EOF'
my dir
options: filenames
EOF
check "--output-dir after a colon" "$(replies 'lua_bundle --output-dir v1:' lua_bundle --output-dir v1 :)" <<'EOF'
2
options: filenames
EOF
check "--depfile=: files" "$(replies 'lua_bundle --depfile=' lua_bundle --depfile = '')" <<'EOF'
Lua
all_test.lua
all_test.lua.bak
all_test.lua.eng
all_test.lua.eu
deps.d
my dir
notes.txt
out
v1:2
options: filenames
EOF
check "--de=, cut short: files" "$(replies 'lua_bundle --de=n' lua_bundle --de = n)" <<'EOF'
notes.txt
options: filenames
EOF
check "--inputs=: files" "$(replies 'lua_bundle --inputs=d' lua_bundle --inputs = d)" <<'EOF'
deps.d
options: filenames
EOF
check "--in, cut short: files" "$(replies 'lua_bundle --in n' lua_bundle --in n)" <<'EOF'
notes.txt
options: filenames
EOF
check "--module-root: directories" "$(replies 'lua_bundle --module-root m' lua_bundle --module-root m)" <<'EOF'
my dir
options: filenames
EOF
check "--mod=, cut short: directories" "$(replies 'lua_bundle --mod=o' lua_bundle --mod = o)" <<'EOF'
out
options: filenames
EOF
check "--wrap=: the modes" "$(replies 'lua_bundle --wrap=' lua_bundle --wrap = '')" <<'EOF'
do
none
preload
options:
EOF
check "--w, cut short: the modes" "$(replies 'lua_bundle --w p' lua_bundle --w p)" <<'EOF'
preload
options:
EOF
check "--wrap: no files" "$(replies 'lua_bundle --wrap a' lua_bundle --wrap a)" <<'EOF'
options:
EOF
check "--locate: bundles, folders and -" "$(replies 'lua_bundle --locate ' lua_bundle --locate '')" <<'EOF'
-
Lua/
all_test.lua.eng:
all_test.lua.eu:
all_test.lua:
my\ dir/
out/
v1:2/
options: nospace
EOF
check "--locate=: bundles" "$(replies 'lua_bundle --locate=all_test.lua.e' lua_bundle --locate = all_test.lua.e)" <<'EOF'
all_test.lua.eng:
all_test.lua.eu:
options: nospace
EOF
check "--locate: into a folder" "$(replies 'lua_bundle --locate out/' lua_bundle --locate out/)" <<'EOF'
out/all_test.lua.eu:
out/deep/
options: nospace
EOF
check "--locate: a folder with a colon" "$(replies 'lua_bundle --locate v1:' lua_bundle --locate v1 :)" <<'EOF'
2/
options: nospace
EOF
check "--locate: in a folder with a colon" "$(replies 'lua_bundle --locate v1:2/' lua_bundle --locate v1 : 2/)" <<'EOF'
2/all_test.lua:
options: nospace
EOF
check "--locate: after the colon" "$(replies 'lua_bundle --locate all_test.lua:' lua_bundle --locate all_test.lua :)" <<'EOF'
options: nospace
EOF
check "--loc -, cut short: the filter" "$(replies 'lua_bundle --loc -' lua_bundle --loc -)" <<'EOF'
-
options:
EOF
check "--check takes no value" "$(replies 'lua_bundle --check=' lua_bundle --check = '')" <<'EOF'
options:
EOF
check "no operands" "$(replies 'lua_bundle a' lua_bundle a)" <<'EOF'
options:
EOF

# typed LINE...: what each LINE becomes after <Tab> in an interactive bash
# on a pseudo-terminal (script), one line each, in brackets: a trailing
# space stays in sight.
typed() {
  local keys="" line
  for line; do keys+="$line"$'\t\x14'; done
  printf '%sexit\n' "$keys" | LB_RC=$here/bash_typed.bashrc \
    timeout 60 script -qec 'bash --rcfile "$LB_RC" --noprofile -i' /dev/null |
    tr -d '\r' | sed -n 's/^@@\(.*\)@@$/[\1]/p'
}

check "typed: a line after <Tab>" "$(typed \
  'lua_bundle --ke' \
  'lua_bundle --ou' \
  'lua_bundle -C my' \
  'lua_bundle --output-dir=o' \
  'lua_bundle --depfile no' \
  'lua_bundle --inputs=no' \
  'lua_bundle --module-root my' \
  'lua_bundle --wrap=pr' \
  'lua_bundle --wrap d' \
  'lua_bundle --locate all_test.lua.eu' \
  'lua_bundle --locate my' \
  'lua_bundle --locate my\ dir/a' \
  'lua_bundle --locate "my dir/a' \
  'lua_bundle --locate=out/a' \
  'lua_bundle --locate v1' \
  'lua_bundle --locate v1:2/' \
  'lua_bundle --locate all_test.lua:1' \
  'lua_bundle --loc -')" <<'EOF'
[lua_bundle --keep-unchanged ]
[lua_bundle --output-dir=]
[lua_bundle -C my\ dir/]
[lua_bundle --output-dir=out/]
[lua_bundle --depfile notes.txt ]
[lua_bundle --inputs=notes.txt ]
[lua_bundle --module-root my\ dir/]
[lua_bundle --wrap=preload ]
[lua_bundle --wrap do ]
[lua_bundle --locate all_test.lua.eu:]
[lua_bundle --locate my\ dir/]
[lua_bundle --locate my\ dir/all_test.lua.eng:]
[lua_bundle --locate "my dir/all_test.lua.eng:"]
[lua_bundle --locate=out/all_test.lua.eu:]
[lua_bundle --locate v1:2/]
[lua_bundle --locate v1:2/all_test.lua:]
[lua_bundle --locate all_test.lua:1]
[lua_bundle --loc - ]
EOF
