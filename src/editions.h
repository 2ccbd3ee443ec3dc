// The list, the three bundles and the edition each one gets, in the order
// in which they are created, written and put in place.
#ifndef LUA_BUNDLE_EDITIONS_H_
#define LUA_BUNDLE_EDITIONS_H_

#include <cstddef>
#include <iterator>
#include <string_view>

inline constexpr std::string_view kListPath = "Lua/Lua.lua";

struct Edition {
  std::string_view bundle;  // the bundle's file name
  std::string_view suffix;  // what the name gets for this edition's script
};

inline constexpr Edition kEditions[] = {
    {"all_test.lua", ""},
    {"all_test.lua.eng", ".eng"},
    {"all_test.lua.eu", ".eu"},
};
inline constexpr size_t kEditionCount = std::size(kEditions);

#endif  // LUA_BUNDLE_EDITIONS_H_
