# Sourced by a fresh non-interactive bash from completion_test.sh:
#
#   bash_reply.bash LINE WORD...
#
# completes LINE, split into WORDs as bash splits it at COMP_WORDBREAKS
# (the last word is the one under the cursor, at the end of the line), with
# the function that `complete -p lua_bundle` names once bash-completion has
# loaded the completion from $XDG_DATA_DIRS. Prints COMPREPLY, one a line,
# sorted as readline shows it, then the options the completion asked for.
line=$1
shift

source /usr/share/bash-completion/bash_completion
__load_completion lua_bundle || { echo "no completion found for lua_bundle"; exit 1; }
spec=$(complete -p lua_bundle)
[[ $spec == *" -F "* ]] || { echo "not a function completion: $spec"; exit 1; }
function=${spec#* -F } function=${function%% *}

# Bash refuses compopt outside a real <Tab>: note what the completion asks.
declare -A options=()
compopt()
{
    while (($#)); do
        case $1 in
            -o) options[$2]=1 && shift ;;
            +o) unset "options[$2]" && shift ;;
        esac
        shift
    done
}

COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMP_KEY=9 COMP_TYPE=9
COMPREPLY=()
"$function" lua_bundle "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"

if ((${#COMPREPLY[@]})); then
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
fi
# shellcheck disable=SC2046 # one word per option
echo options: $(printf '%s\n' "${!options[@]}" | sort)
