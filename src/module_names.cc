/*
 * Turns a script's path into a dotted module name and remembers which path holds each name. The
 * constructor fixes the root prefix; name() takes it off, drops ".lua" and a closing "/init", then
 * checks and joins the parts. With root "src", "src/pl/init.lua" gives "pl".
 */
#include "module_names.h"

#include "paths.h"

namespace {

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

ModuleNames::ModuleNames(const std::string& root) {
  if (root.empty()) return;
  root_ = normalize_path(root);
  if (root_ == ".") root_.clear();
  // The closing slash makes the prefix match whole folders only: "src/" does not match
  // "src2/a.lua".
  if (!root_.empty() && root_.back() != '/') root_ += '/';
}

bool ModuleNames::name(const std::string& path, size_t line, std::string* module, std::string* why,
                       size_t* other_line) {
  const std::string normal = normalize_path(path);
  std::string rest = normal;
  if (!root_.empty()) {
    if (rest.compare(0, root_.size(), root_) != 0) {
      *why = "gives no module name: it is not in --module-root \"" +
             root_.substr(0, root_.size() - 1) + "\"";
      return false;
    }
    rest.erase(0, root_.size());
  }
  if (is_absolute(rest)) {
    *why = "gives no module name: the path is absolute (--module-root takes a folder off)";
    return false;
  }
  constexpr std::string_view kLua = ".lua";
  if (rest.size() <= kLua.size() ||
      rest.compare(rest.size() - kLua.size(), kLua.size(), kLua) != 0) {
    *why = "gives no module name: a module's path ends in .lua";
    return false;
  }
  rest.erase(rest.size() - kLua.size());
  // A package's own module is its folder's init.lua.
  constexpr std::string_view kInit = "/init";
  // The slash is part of the match, so a top-level "init.lua" stays the module "init".
  if (rest.size() > kInit.size() &&
      rest.compare(rest.size() - kInit.size(), kInit.size(), kInit) == 0)
    rest.erase(rest.size() - kInit.size());
  std::string dotted;
  // Running to `at == rest.size()` lets an empty last part be seen and refused: "a/.lua" leaves
  // "a/", whose second part is empty.
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(at, end - at);
    bool plain = !part.empty() && part != "..";
    for (char c : part) plain = plain && is_name_byte(c);
    if (!plain) {
      *why =
          "gives no module name: \"" + part + "\" is not a part of one (letters, digits, _ and -)";
      return false;
    }
    if (!dotted.empty()) dotted += '.';
    dotted += part;
    at = end + 1;
  }
  // emplace leaves an existing owner alone, so the first path keeps the name: after "a.lua",
  // "a/init.lua" is refused as a second "a". The same path given again succeeds.
  auto [owner, fresh] = owners_.emplace(dotted, Owner{normal, line});
  if (!fresh && owner->second.path != normal) {
    *why = "module \"" + dotted + "\" is also \"" + owner->second.path + "\"";
    *other_line = owner->second.line;
    return false;
  }
  *module = dotted;
  return true;
}
