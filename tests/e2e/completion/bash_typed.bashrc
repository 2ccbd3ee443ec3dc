# The rc file of the interactive bash that completion_test.sh types into:
# bash-completion as installed, its lua_bundle completion loaded from
# $XDG_DATA_DIRS on the first <Tab>, and Ctrl-T printing the line typed so
# far between @@ marks, then clearing it.
PS1='' PS2='' HISTFILE=/dev/null
source /usr/share/bash-completion/bash_completion
bind 'set bell-style none'
bind 'set enable-bracketed-paste off'
bind -x '"\C-t": printf "\n@@%s@@\n" "$READLINE_LINE"; READLINE_LINE=""'
