// A project folder as users have them: the list, every script in its three
// editions, and the bundles of an earlier run. Shared by the tests that run
// the tool, in process and as a real process.
#ifndef LUA_BUNDLE_TESTS_PROJECT_H_
#define LUA_BUNDLE_TESTS_PROJECT_H_

#include <map>
#include <string>
#include <vector>

#include "test_util.h"

class Project {
 public:
  // An empty project in a fresh folder, or in its subfolder `sub`.
  explicit Project(const std::string& sub = "");

  TempDir dir;
  std::string root;  // where Lua/ is: dir, or dir/sub
  std::string operator/(const std::string& rel) const { return root + "/" + rel; }

  void list(const std::string& text) const;
  // A list that returns a table of these names, one a line from line 2.
  void list_names(const std::vector<std::string>& names) const;
  // The three editions of `name`: `body`, then a line that tells them apart.
  void script(const std::string& name, const std::string& body = "");
  // Scripts of these names, listed in this order.
  void scripts(const std::vector<std::string>& names);
  void old_bundles() const;
  // Scripts enough that a run reads those listed after them ahead, as it
  // does on a long list (a short one is read plainly): made, and their
  // names returned, to be listed first.
  std::vector<std::string> lead_in();
  std::string old_bundle(size_t i) const;

  // The bytes of edition i of `name`, as script() wrote them.
  std::string edition(const std::string& name, size_t i) const;
  // The bundle of edition i that a run over `names` makes.
  std::string bundle(size_t i, const std::vector<std::string>& names) const;
  // What is in the folder now.
  std::map<std::string, std::string> snapshot() const { return ::snapshot(dir.path()); }

 private:
  std::map<std::string, std::string> editions_;
};

// Scripts of every shape a bundle must frame and --locate must read back:
// plain, without a final line break, with CR LF, empty, holding frame lines
// of its own, ending in a blank line; written with their list into `dir`.
void write_every_shape(const std::string& dir);

// Copies the three bundles of one folder into another.
void copy_bundles(const std::string& from, const std::string& to);

#endif  // LUA_BUNDLE_TESTS_PROJECT_H_
