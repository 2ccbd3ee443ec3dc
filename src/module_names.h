// The module a script is, under --wrap=preload: from its path as listed,
// the way Lua's require maps names to files turned round. `a/b/c.lua` is
// module a.b.c and `a/b/init.lua` module a.b; a folder given as the
// module root is left out first (`lib/pl/tablex.lua` under lib is
// pl.tablex). Each part is letters, digits, `_` and `-`: a name that
// require could not ask for, or that two scripts would share, is refused.
#ifndef LUA_BUNDLE_MODULE_NAMES_H_
#define LUA_BUNDLE_MODULE_NAMES_H_

#include <cstddef>
#include <map>
#include <string>

class ModuleNames {
 public:
  explicit ModuleNames(const std::string& root);

  // The module of the script listed as `path` on list line `line`; false,
  // with *why saying so, when it gives none, or one another listed script
  // gives (*other_line is then that script's line). The same script listed
  // twice is the same module.
  bool name(const std::string& path, size_t line, std::string* module, std::string* why,
            size_t* other_line);

 private:
  std::string root_;  // normalized, with a final '/'; empty: none
  struct Owner {
    std::string path;  // normalized
    size_t line;
  };
  std::map<std::string, Owner> owners_;
};

#endif  // LUA_BUNDLE_MODULE_NAMES_H_
