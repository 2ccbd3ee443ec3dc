# bash completion for lua_bundle                           -*- shell-script -*-
# Installed as share/bash-completion/completions/lua_bundle, which
# bash-completion loads on the first <Tab> after "lua_bundle".

# _lua_bundle_takes OPTION: prints what the option's value is (dir, file,
# mode or place), nothing for an option without one. Long options may be cut short
# while they stay unambiguous, as getopt_long allows; an exact name wins.
_lua_bundle_takes()
{
    local option=$1 name kind
    case $option in
        -[!-]*) # grouped short options (-qC): the last one takes the next word
            case $option in
                *C | *o) [[ ${option:1:${#option}-2} == *([qh]) ]] && echo dir ;;
            esac
            return
            ;;
        --?*) ;;
        *) return ;;
    esac
    local kinds=()
    for name in directory:dir output-dir:dir depfile:file locate:place \
        inputs:file wrap:mode module-root:dir quiet: keep-unchanged: check: \
        strict: source-map: help: version:; do
        kind=${name#*:} name=--${name%%:*}
        if [[ $name == "$option" ]]; then
            kinds=("$kind")
            break
        fi
        [[ $name == "$option"* ]] && kinds+=("$kind")
    done
    ((${#kinds[@]} == 1)) && echo "${kinds[0]}"
}

# _lua_bundle_quote PATH: PATH as it must stand in place of $cur. Inside
# the double or single quote that $cur opens (readline completes what
# follows it, and closes it) only the quote's own specials are escaped;
# elsewhere every special gets a backslash, as readline's own file
# completion does.
_lua_bundle_quote()
{
    local path=$1
    case $cur in
        \"*([!\"])) # an open double quote
            path=${path//\\/\\\\} path=${path//\"/\\\"}
            path=${path//\$/\\\$} path=${path//\`/\\\`}
            printf '%s' "$path"
            ;;
        \'*([!\'])) printf '%s' "${path//\'/\'\\\'\'}" ;; # an open single quote
        *)
            printf -v path %q "$path"
            # A leading ~ stays a home folder.
            [[ $cur == \~* && $path == \\\~* ]] && path=${path:1}
            printf '%s' "$path"
            ;;
    esac
}

# _lua_bundle_places: the bundles that complete $cur, each followed by the
# ":" the line number comes after, the folders that lead to bundles, and
# "-" for the standard input filter. Quoted here, not by readline, which
# would write the colon as "\:".
_lua_bundle_places()
{
    # Once the colon is typed no name matches: the line number is left.
    _filedir # finds the names, dequoting $cur as readline does
    compopt +o filenames
    local path real kept=()
    for path in ${COMPREPLY[@]+"${COMPREPLY[@]}"}; do
        real=$path
        __expand_tilde_by_ref real
        if [[ -d $real ]]; then
            kept+=("$(_lua_bundle_quote "$path")/")
        elif [[ $path == ?(*/)all_test.lua?(.eng|.eu) ]]; then
            kept+=("$(_lua_bundle_quote "$path"):")
        fi
    done
    COMPREPLY=(${kept[@]+"${kept[@]}"})
    [[ - == "$cur"* ]] && COMPREPLY+=(-)
    # The colon, like a folder's slash, waits for more; "-" alone is done.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == - ]] || compopt -o nospace
}

_lua_bundle()
{
    # shellcheck disable=SC2034 # words and cword are _init_completion's
    local cur prev words cword split
    # -n : keeps "BUNDLE:LINE" one word; -s splits "--option=value".
    _init_completion -s -n : || return

    case $(_lua_bundle_takes "$prev") in
        dir) _filedir -d ;;
        file) _filedir ;;
        mode)
            # shellcheck disable=SC2207 # one word per mode
            COMPREPLY=($(compgen -W 'none do preload' -- "$cur"))
            ;;
        place) _lua_bundle_places ;;
        *)
            if $split; then
                return # a value given to an option that takes none
            fi
            if [[ -z $cur || $cur == -* ]]; then
                # shellcheck disable=SC2207 # one word per option
                COMPREPLY=($(compgen -W '-C --directory= -o --output-dir=
                    -q --quiet --keep-unchanged --check --strict --depfile=
                    --source-map --inputs= --wrap= --module-root= --locate
                    -h --help --version' -- "$cur"))
                [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
            fi
            return
            ;;
    esac
    # Readline replaces only what follows the last ":" in the word.
    __ltrim_colon_completions "$cur"
} &&
    complete -F _lua_bundle lua_bundle

# ex: filetype=sh
