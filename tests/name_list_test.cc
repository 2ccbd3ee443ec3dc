// The names of the list with the line each stands on, the names refused at
// their turn, and the warning for a list without names.
#include "name_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using std::string_literals::operator""s;

struct Listed {
  std::vector<std::string> names;  // "name@line"
  std::string err;
};

// Writes the text to a real Lua/Lua.lua in a temporary folder and makes that the working folder,
// because load is given an empty directory. It then takes names until next returns false.
Listed list_of(const std::string& text) {
  TempDir dir;
  write_file(dir / "Lua/Lua.lua", text);
  CurrentDir here(dir.path());
  NameList list;
  Listed got;
  EXPECT_TRUE(list.load(real_file_system(), "", &got.err)) << got.err;
  ListedName name;
  const FileBuffer& text = list.text();
  // next returns false both at the end of the list and at a refused name; err tells them apart,
  // staying empty at a plain end.
  while (list.next(&name, &got.err)) {
    got.names.push_back(name.name + "@" + std::to_string(name.line));
    // The same bytes, where the list holds them.
    EXPECT_EQ(name.in_list, name.name);
    // Both comparisons are strict because the name's quotes lie in the buffer too, one on each
    // side of it.
    EXPECT_TRUE(name.in_list.data() > text.data.get() &&
                name.in_list.data() + name.in_list.size() < text.data.get() + text.size);
  }
  // A refused name is not counted: names() must equal the number handed out before the refusal.
  EXPECT_EQ(list.names(), got.names.size());
  return got;
}

TEST(NameListTest, NamesWithTheirLinesAndRefusals) {
  const struct {
    std::string text;
    std::vector<std::string> names;
    std::string err;
  } cases[] = {
      {"return {\n  \"a.lua\", \"b.lua\",\n\n  \"c.lua\"\n}\n",
       {"a.lua@2", "b.lua@2", "c.lua@4"},
       ""},
      {"\"a\" \"b\nc\" \"d\"}\n", {"a@1"}, "Lua/Lua.lua:1: name holds a line break"},
      {"{\n\"a\",\n\"b\r\"}\n", {"a@2"}, "Lua/Lua.lua:3: name holds a carriage return"},
      {"{\"a\0\"}\n"s, {}, "Lua/Lua.lua:1: name holds a zero byte"},
      {"{\"a\",\n\n \"b}\n", {"a@1"}, "Lua/Lua.lua:3: unterminated name"},
      {"{}\n{\"a\"}\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Listed got = list_of(c.text);
    EXPECT_EQ(got.names, c.names);
    EXPECT_EQ(got.err, c.err);
  }
}

TEST(NameListTest, MissingListIsNamed) {
  TempDir dir;
  CurrentDir here(dir.path());
  NameList list;
  std::string err;
  EXPECT_FALSE(list.load(real_file_system(), "", &err));
  EXPECT_EQ(err,
            "Lua/Lua.lua: No such file or directory (run it in the folder that holds Lua/, or use "
            "-C DIR)");
}

}  // namespace
