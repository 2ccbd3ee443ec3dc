# Run by zsh -f from completion_test.sh:
#
#   zsh_menu.zsh LINE
#
# types LINE into an interactive zsh on a pseudo-terminal (zsh/zpty), with
# compinit finding the completion in $fpath, and presses <Tab>. Prints what
# the line becomes for each match in menu order: the n-th line is the
# command line with the n-th match inserted (its suffix included), as
# menu completion inserts it. Matches that only take the word away (the
# padding of option lists) are left out. Prints nothing when no match is
# found.
zmodload zsh/zpty
line=$1
setup=${0:A:h}/zsh_menu.zshrc

zpty lb env -i HOME="$HOME" PATH="$PATH" TERM=dumb LC_ALL=C.UTF-8 \
  FPATH_FIRST="$FPATH_FIRST" zsh -f -i
zpty -w lb "source ${(q)setup}"
zpty -r lb out '*<READY>*'

# insert N: the line after <Tab> with the numeric argument N, which
# picks the match to insert; sets $n to the number of matches.
insert() {
  local keys=$line${(j::)${(s::)1}/#/$'\e'}$'\t\x14'
  zpty -w -n lb $keys
  zpty -r lb out '*</B>*'
  n=${${out##*<N>}%%</N>*}
  got=${${out##*<B>}%</B>*}
}

integer n i
insert 1
for (( i = 1; i <= n; i++ )); do
  (( i > 1 )) && insert $i
  [[ $line == $got* ]] || print -r -- $got
done
zpty -d lb
