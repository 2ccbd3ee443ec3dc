// The list a run reads and the files it writes, known by what they are
// (device and inode, links followed) and by their spelling, so that no
// output lands on an input: no depfile that is the list or a bundle, no
// bundle that is the list or another bundle, and no script that is the
// list, a bundle or the depfile. gcc's "input file is the same as output
// file" is the model.
#ifndef LUA_BUNDLE_FILE_ROLES_H_
#define LUA_BUNDLE_FILE_ROLES_H_

#include <string>
#include <vector>

#include "file_system.h"

class FileRoles {
 public:
  enum class Role { kList, kBundle, kSourceMap, kDepfile };

  explicit FileRoles(FileSystem& fs) : fs_(fs) {}

  // `path` is the file as the run opens it, `shown` as messages spell it;
  // `info` describes the file when it exists (null: not yet).
  void add(Role role, const std::string& path, const std::string& shown, const FileInfo* info);

  // Adds an output, first looking at the file it would write (links
  // followed). False when that is a file already known, with *what then
  // saying which: "is the list", or "is the bundle \"out/all_test.lua\""
  // where the known file's spelling is not `path`'s.
  bool add_output(Role role, const std::string& path, const std::string& shown, std::string* what);

  // Whether an input named `path` (as written in the list), and once open
  // described by `info`, is one of the known files; *what then says which,
  // as above.
  bool by_spelling(const std::string& path, std::string* what) const;
  bool by_identity(const FileInfo& info, const std::string& path, std::string* what) const;

 private:
  struct Known {
    Role role;
    std::string spelling;        // normalized
    std::string final_spelling;  // normalized, links followed
    std::string shown;
    bool exists;
    FileId id;
    std::string leaf, final_leaf;  // the last parts of the spellings
  };
  void remember(Known known);
  static std::string describe(const Known& known, const std::string& written);

  FileSystem& fs_;
  std::vector<Known> known_;
};

#endif  // LUA_BUNDLE_FILE_ROLES_H_
