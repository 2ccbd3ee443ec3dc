// Finds the script names in the list text: every double-quoted run up to the
// first closing brace met between names. A plain byte scan; no other Lua
// syntax is honoured.
#ifndef LUA_BUNDLE_LIST_SCANNER_H_
#define LUA_BUNDLE_LIST_SCANNER_H_

#include <cstddef>
#include <string>
#include <string_view>

// Searches text[*cursor, len) for needle (at least one byte). A match must
// leave at least one byte of text after it, so the text's last byte never
// takes part in one. On success *cursor is the offset of the match.
bool find_text(size_t* cursor, std::string_view needle, const char* text, size_t len);

// Where the scan stands. `pos` is the scan cursor. The rest remembers the
// last search for a closing brace, so that the brace that ends the list is
// looked for once, not again for every name.
struct ListCursor {
  size_t pos = 0;
  bool brace_known = false;  // brace_from and brace hold a finished search
  size_t brace_from = 0;
  size_t brace = std::string::npos;  // first brace from brace_from, or npos
};

enum class NameScan {
  kName,          // *name holds the next name
  kEnd,           // the list has no more names
  kUnterminated,  // a name is opened but the text ends before its quote
};

// Yields the next name into *name and the offset of its opening quote into
// *quote. After a name the cursor stands just past its closing quote. A name
// holds the bytes between the quotes as they are.
NameScan next_name(const char* text, size_t len, ListCursor* cursor, std::string* name,
                   size_t* quote);

#endif  // LUA_BUNDLE_LIST_SCANNER_H_
