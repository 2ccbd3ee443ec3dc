# Sourced by completion_test.sh for zsh: the file parses, then what <Tab>
# inserts, match by match, in an interactive zsh whose compinit finds
# _lua_bundle where it is installed.
# shellcheck shell=bash disable=SC2154 # $here, $prefix and $completions come from completion_test.sh

check "zsh -n" "$(zsh -n "$completions/_lua_bundle" 2>&1 && echo parses)" <<<parses

# menu LINE: LINE with each match inserted, in menu order, in brackets.
menu() {
  FPATH_FIRST=$prefix/share/zsh/vendor-completions timeout 60 zsh -f "$here/zsh_menu.zsh" "$1" |
    sed 's/.*/[&]/' # a trailing space stays in sight
}

check "every option" "$(menu 'lua_bundle -')" <<'EOF_'
[lua_bundle --check]
[lua_bundle --depfile=]
[lua_bundle --directory=]
[lua_bundle --help]
[lua_bundle --inputs=]
[lua_bundle --keep-unchanged]
[lua_bundle --locate=]
[lua_bundle --module-root=]
[lua_bundle --output-dir=]
[lua_bundle --quiet]
[lua_bundle --source-map]
[lua_bundle --strict]
[lua_bundle --version]
[lua_bundle --wrap=]
[lua_bundle -C]
[lua_bundle -h]
[lua_bundle -o]
[lua_bundle -q]
EOF_
check "a long option" "$(menu 'lua_bundle --ch')" <<'EOF_'
[lua_bundle --check ]
EOF_
check "an option that takes a value has no space" "$(menu 'lua_bundle --o')" <<'EOF_'
[lua_bundle --output-dir=]
EOF_
check "options not given yet" "$(menu 'lua_bundle --check -q ')" <<'EOF_'
[lua_bundle --check -q --depfile=]
[lua_bundle --check -q --directory=]
[lua_bundle --check -q --help]
[lua_bundle --check -q --inputs=]
[lua_bundle --check -q --keep-unchanged]
[lua_bundle --check -q --locate=]
[lua_bundle --check -q --module-root=]
[lua_bundle --check -q --output-dir=]
[lua_bundle --check -q --source-map]
[lua_bundle --check -q --strict]
[lua_bundle --check -q --version]
[lua_bundle --check -q --wrap=]
[lua_bundle --check -q -C]
[lua_bundle --check -q -h]
[lua_bundle --check -q -o]
EOF_
check "nothing after --version" "$(menu 'lua_bundle --version ')" </dev/null
check "-C: directories" "$(menu 'lua_bundle -C ')" <<'EOF_'
[lua_bundle -C Lua/]
[lua_bundle -C my\ dir/]
[lua_bundle -C out/]
[lua_bundle -C v1:2/]
EOF_
check "-qo: directories" "$(menu 'lua_bundle -qo o')" <<'EOF_'
[lua_bundle -qo out/]
EOF_
check "-Cm: directories" "$(menu 'lua_bundle -Cm')" <<'EOF_'
[lua_bundle -Cmy\ dir/]
EOF_
check "--directory=: directories" "$(menu 'lua_bundle --directory=m')" <<'EOF_'
[lua_bundle --directory=my\ dir/]
EOF_
check "--output-dir after a colon" "$(menu 'lua_bundle --output-dir v1:')" <<'EOF_'
[lua_bundle --output-dir v1:2/]
EOF_
check "--depfile=: files" "$(menu 'lua_bundle --depfile=')" <<'EOF_'
[lua_bundle --depfile=Lua/]
[lua_bundle --depfile=all_test.lua]
[lua_bundle --depfile=all_test.lua.bak]
[lua_bundle --depfile=all_test.lua.eng]
[lua_bundle --depfile=all_test.lua.eu]
[lua_bundle --depfile=deps.d]
[lua_bundle --depfile=my\ dir/]
[lua_bundle --depfile=notes.txt]
[lua_bundle --depfile=out/]
[lua_bundle --depfile=v1:2/]
EOF_
check "--depfile: a file" "$(menu 'lua_bundle --depfile n')" <<'EOF_'
[lua_bundle --depfile notes.txt ]
EOF_
check "--inputs=: files" "$(menu 'lua_bundle --inputs=d')" <<'EOF_'
[lua_bundle --inputs=deps.d ]
EOF_
check "--inputs: a file" "$(menu 'lua_bundle --inputs n')" <<'EOF_'
[lua_bundle --inputs notes.txt ]
EOF_
check "--module-root: directories" "$(menu 'lua_bundle --module-root m')" <<'EOF_'
[lua_bundle --module-root my\ dir/]
EOF_
check "--module-root=: directories" "$(menu 'lua_bundle --module-root=o')" <<'EOF_'
[lua_bundle --module-root=out/]
EOF_
check "--wrap=: the modes" "$(menu 'lua_bundle --wrap=')" <<'EOF_'
[lua_bundle --wrap=do]
[lua_bundle --wrap=none]
[lua_bundle --wrap=preload]
EOF_
check "--wrap: a mode" "$(menu 'lua_bundle --wrap p')" <<'EOF_'
[lua_bundle --wrap preload ]
EOF_
check "--wrap: no files" "$(menu 'lua_bundle --wrap a')" </dev/null
check "--locate: bundles, folders and -" "$(menu 'lua_bundle --locate ')" <<'EOF_'
[lua_bundle --locate -]
[lua_bundle --locate Lua/]
[lua_bundle --locate all_test.lua:]
[lua_bundle --locate all_test.lua.eng:]
[lua_bundle --locate all_test.lua.eu:]
[lua_bundle --locate my\ dir/]
[lua_bundle --locate out/]
[lua_bundle --locate v1:2/]
EOF_
check "--locate=: bundles" "$(menu 'lua_bundle --locate=all_test.lua.e')" <<'EOF_'
[lua_bundle --locate=all_test.lua.eng:]
[lua_bundle --locate=all_test.lua.eu:]
EOF_
check "--locate: into a folder" "$(menu 'lua_bundle --locate out/')" <<'EOF_'
[lua_bundle --locate out/all_test.lua.eu:]
[lua_bundle --locate out/deep/]
EOF_
check "--locate: into a folder with a space" "$(menu 'lua_bundle --locate my\ dir/')" <<'EOF_'
[lua_bundle --locate my\ dir/all_test.lua.eng:]
[lua_bundle --locate my\ dir/inner/]
EOF_
check "--locate: in an open quote" "$(menu 'lua_bundle --locate "my dir/a')" <<'EOF_'
[lua_bundle --locate "my dir/all_test.lua.eng:]
EOF_
check "--locate: a folder with a colon" "$(menu 'lua_bundle --locate v1:')" <<'EOF_'
[lua_bundle --locate v1:2/]
EOF_
check "--locate: in a folder with a colon" "$(menu 'lua_bundle --locate v1:2/')" <<'EOF_'
[lua_bundle --locate v1:2/all_test.lua:]
EOF_
check "--locate: after the colon" "$(menu 'lua_bundle --locate all_test.lua:')" </dev/null
check "--locate -: the filter" "$(menu 'lua_bundle --locate -')" <<'EOF_'
[lua_bundle --locate - ]
EOF_
check "no operands" "$(menu 'lua_bundle a')" </dev/null
