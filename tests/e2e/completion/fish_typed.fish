# Sourced by the interactive fish that completion_test.sh types into: no
# prompt or greeting, and Ctrl-T printing the line typed so far between @@
# marks, then clearing it.
function fish_prompt
end
function fish_right_prompt
end
function fish_greeting
end
bind \ct 'printf "\n@@%s@@\n" (commandline); commandline ""'
