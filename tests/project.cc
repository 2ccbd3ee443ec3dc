/*
 * Builds the project folders that tests run the tool in, and the bytes they expect back. Scripts
 * go through script(), which writes each edition to disk and remembers it in editions_; bundle()
 * later frames those remembered bytes with section(), so a script must be written before it is
 * asked for.
 */
#include "project.h"

Project::Project(const std::string& sub) : root(sub.empty() ? dir.path() : dir / sub) {}

void Project::list(const std::string& text) const { write_file(*this / "Lua/Lua.lua", text); }

void Project::list_names(const std::vector<std::string>& names) const {
  std::string text = "return {\n";
  for (const std::string& name : names) text += "  \"" + name + "\",\n";
  list(text + "}\n");
}

void Project::script(const std::string& name, const std::string& body) {
  for (size_t i = 0; i < kEditionCount; ++i) {
    const std::string path = name + suffix(i);
    editions_[path] = body + "-- " + path + "\n";
    write_file(*this / path, editions_[path]);
  }
}

void Project::scripts(const std::vector<std::string>& names) {
  for (const std::string& name : names) script(name);
  list_names(names);
}

std::string Project::old_bundle(size_t i) const { return "old " + bundle_name(i) + "\n"; }

void Project::old_bundles() const {
  for (size_t i = 0; i < kEditionCount; ++i) write_file(*this / bundle_name(i), old_bundle(i));
}

std::string Project::edition(const std::string& name, size_t i) const {
  // at() throws for a name that script() never wrote, rather than yielding an empty edition.
  return editions_.at(name + suffix(i));
}

std::string Project::bundle(size_t i, const std::vector<std::string>& names) const {
  std::string bytes;
  for (const std::string& name : names) bytes += section(name + suffix(i), edition(name, i));
  return bytes;
}

std::vector<std::string> Project::lead_in() {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("lead/" + std::to_string(i) + ".lua");
    script(names.back());
  }
  return names;
}

void write_every_shape(const std::string& dir) {
  // Written without script(), whose closing line would end every body in a line break and leave
  // none empty.
  const std::pair<const char*, std::string> scripts[] = {
      {"plain.lua", "a = 1\nb = 2\n"},
      {"no_break.lua", "return 42"},
      {"crlf.lua", "x = 1\r\ny = 2\r\n"},
      {"empty.lua", ""},
      {"frames.lua", "-- End\n\n-- Start fake.lua\n\nz = 3\n"},
      {"blank_end.lua", "w = 1\n\n"},
  };
  std::string list = "return {\n";
  for (const auto& [name, body] : scripts) {
    list += std::string("  \"") + name + "\",\n";
    // All editions of a shape hold the same bytes.
    for (size_t i = 0; i < kEditionCount; ++i) write_file(dir + "/" + name + suffix(i), body);
  }
  write_file(dir + "/Lua/Lua.lua", list + "}\n");
}

void copy_bundles(const std::string& from, const std::string& to) {
  for (size_t i = 0; i < kEditionCount; ++i)
    write_file(to + "/" + bundle_name(i), read_file(from + "/" + bundle_name(i)));
}
