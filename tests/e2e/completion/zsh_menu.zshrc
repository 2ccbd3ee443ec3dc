# Sourced by the interactive zsh that zsh_menu.zsh types into. <Tab>
# completes, telling the number of matches (<N>n</N>) and, when there are
# several, inserting the one the numeric argument picks, as menu completion
# would; Ctrl-T prints the line (<B>line</B>) and clears it.
PS1='' RPS1='' PROMPT_EOL_MARK=''
unset zle_bracketed_paste
setopt no_beep no_auto_list no_list_ambiguous
bindkey -e
fpath=($FPATH_FIRST $fpath)
# The dump the first line writes makes the later ones start fast.
autoload -Uz compinit && compinit -u -d "$HOME/.zcompdump"

_lb_pick() {
  print -rn -- "<N>$compstate[nmatches]</N>" >/dev/tty
  (( compstate[nmatches] > 1 )) && compstate[insert]=$_lb_n
}
_lb_complete() {
  _lb_n=${NUMERIC:-1}
  comppostfuncs=(_lb_pick)
  _main_complete
}
zle -C lb-complete complete-word _lb_complete
bindkey '^I' lb-complete

_lb_show() {
  print -rn -- "<B>$BUFFER</B>" >/dev/tty
  BUFFER=
}
zle -N _lb_show
bindkey '^T' _lb_show
print -r -- '<READY>'
