// The list, read into memory, and its names one by one, each with the line
// it stands on. Names that cannot be paths are refused here, at their turn.
#ifndef LUA_BUNDLE_NAME_LIST_H_
#define LUA_BUNDLE_NAME_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "file_load.h"
#include "file_system.h"
#include "list_scanner.h"

struct ListedName {
  std::string name;  // as listed, byte for byte
  size_t line = 0;   // of its opening quote
  // The same bytes where the list holds them, for as long as the NameList
  // lives: kept by view, they cost no memory of their own.
  std::string_view in_list;
};

class NameList {
 public:
  // Reads the list whole, from the folder the tool was started in, which
  // spells the working folder `prefix`. On failure *err is the message,
  // naming the list as that folder spells it.
  bool load(FileSystem& fs, const std::string& prefix, std::string* err);

  // The next name that may be bundled. False at the end of the list, and
  // for a name that is refused, with *err then the message; nothing is
  // yielded after either.
  bool next(ListedName* out, std::string* err);

  // "Lua/Lua.lua:<line>", for messages about a name.
  std::string place(size_t line) const;

  size_t names() const { return names_; }
  const FileBuffer& text() const { return text_; }

  // Lists that yield nothing are most often a near miss: the warning says
  // what it may be.
  std::string no_names_warning() const;

  // Where the list's byte scan and Lua disagree, each a warning to print.
  std::vector<std::string> lint() const;

 private:
  size_t line_of(size_t offset);

  std::string shown_;
  FileBuffer text_;
  ListCursor cursor_;
  bool ended_ = false;
  size_t names_ = 0;
  size_t counted_to_ = 0;  // line breaks before this offset are in line_
  size_t line_ = 1;
};

#endif  // LUA_BUNDLE_NAME_LIST_H_
