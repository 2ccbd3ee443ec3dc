# fish completion for lua_bundle
# Installed as share/fish/vendor_completions.d/lua_bundle.fish, which fish
# loads on the first <Tab> after "lua_bundle".

# The value being typed: the token without "--option=" or "-C" in front.
function __lua_bundle_value
    commandline -ct | string replace -r -- '^(--[^=]*=|-[Co])' ''
end

# The files and folders that complete the value, by fish's own file
# completion, which undoes quotes and backslashes. Fish also completes
# what follows a ":" on its own, as in a PATH; the folders that does not
# name are left out.
function __lua_bundle_paths
    for path in (complete -C "__fish_command_without_completions "(__lua_bundle_value))
        if string match -q -- '*/' $path
            test -d (string replace -r -- '^~/' ~/ $path); or continue
        end
        echo $path
    end
end

function __lua_bundle_directories
    __lua_bundle_paths | string match -- '*/' | string replace -r -- '$' '\tDirectory'
end

# The bundles that complete the value, each with the ":" the line number
# comes after, the folders that may hold bundles, and "-" for the standard
# input filter. Fish puts no space after a trailing ":" or "/".
function __lua_bundle_places
    set -l typed (string unescape -- (__lua_bundle_value))
    # A bundle and its colon are typed: only the line number is left.
    if string match -q -- '*:*' $typed; and test -f (string replace -r -- ':[^:]*$' '' $typed)
        return
    end
    for path in (__lua_bundle_paths)
        if string match -q -- '*/' $path
            printf '%s\tDirectory\n' $path
        else if string match -qr -- '(^|/)all_test\.lua(\.eng|\.eu)?$' $path
            printf '%s:\tBundle\n' $path
        end
    end
    string match -q -- "$typed*" - && printf '%s\t%s\n' - 'Standard input'
end

# Whether the word before the token is --locate.
function __lua_bundle_after_locate
    set -l words (commandline -opc)
    test "$words[-1]" = --locate
end

# The tool takes no operands: no file names unless an option asks for one.
complete -c lua_bundle -f
complete -c lua_bundle -s C -l directory -x -a '(__lua_bundle_directories)' -d 'Change to DIR first (several stack)'
complete -c lua_bundle -s o -l output-dir -x -a '(__lua_bundle_directories)' -d 'Write the bundles into DIR'
complete -c lua_bundle -s q -l quiet -d 'Do not echo the names'
complete -c lua_bundle -l keep-unchanged -d 'Leave unchanged bundles untouched'
complete -c lua_bundle -l check -d 'Write nothing; exit 1 if any bundle is out of date'
complete -c lua_bundle -l strict -d 'Make any warning about the list or a script an error'
complete -c lua_bundle -l depfile -r -F -d 'Also write a Makefile-syntax depfile'
complete -c lua_bundle -l source-map -d 'Also write <bundle>.map source maps'
complete -c lua_bundle -l inputs -r -F -d 'Read no file that FILE, one path a line, does not name'
complete -c lua_bundle -l wrap -x -d 'Frame each script: none, do or preload' \
    -a "none\t'The scripts one after another' do\t'Each script a block of its own' preload\t'Each script a module that require finds'"
complete -c lua_bundle -l module-root -x -a '(__lua_bundle_directories)' -d 'Under --wrap=preload, the folder module paths start below'
complete -c lua_bundle -l locate -x -a '(__lua_bundle_places)' -d 'Print the script and line behind BUNDLE:LINE'
# Fish offers a word that starts with "-" only options, never the value of
# the option before it: this brings "-" back there.
complete -c lua_bundle -n __lua_bundle_after_locate -a - -d 'Standard input'
complete -c lua_bundle -s h -l help -d 'Display the help and exit'
complete -c lua_bundle -l version -d 'Output version information and exit'
