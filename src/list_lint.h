// Reads the list as Lua's lexer would (comments short and long, strings in
// either quote with their escapes, long brackets of any level), only to
// tell where the byte scan of list_scanner.h and Lua disagree: a '}' in a
// comment that ends the list, a name taken from inside a comment, a string
// Lua sees in the list that the scan does not take. It changes nothing the
// scan decides.
#ifndef LUA_BUNDLE_LIST_LINT_H_
#define LUA_BUNDLE_LIST_LINT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct LintWarning {
  size_t line;       // of the list, from 1
  std::string text;  // what is wrong there
};

// The warnings for the list `text`, each place once, in text order.
std::vector<LintWarning> lint_list(std::string_view text);

// "UTF-16" or "UTF-32" for a list saved so (a byte-order mark, or zero
// bytes in the pattern of one); empty otherwise.
std::string wide_encoding(std::string_view text);

// A warning for an edition whose first bytes do not parse inside a bundle
// though the script runs alone (Lua skips a first "#" line, and a UTF-8
// byte-order mark, only at the start of a file); empty when there is none.
std::string script_start_warning(std::string_view first_bytes);

#endif  // LUA_BUNDLE_LIST_LINT_H_
