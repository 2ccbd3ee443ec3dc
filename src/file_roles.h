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

  // Every `path` is the file as the run opens it, which is how the starting
  // folder spells it and how messages name it; `written` is how the user
  // spelt it. `info` describes the file when it exists (null: not yet).
  void add(Role role, const std::string& path, const FileInfo* info);

  // Adds an output, first looking at the file it would write (links
  // followed). False when that is a file already known, with *what then
  // saying which: "is the list", or "is the bundle \"out/all_test.lua\""
  // where the known file's name is not spelt as `written`.
  bool add_output(Role role, const std::string& path, const std::string& written,
                  std::string* what);

  // Whether an input at `path` (listed as `written`), and once open
  // described by `info`, is one of the known files; *what then says which,
  // as above. A known file is matched by what it is only while it still is
  // that file: one deleted during the run may have left its identity to a
  // new file.
  bool by_spelling(const std::string& path, const std::string& written, std::string* what) const;
  bool by_identity(const FileInfo& info, const std::string& written, std::string* what) const;

 private:
  struct Known {
    Role role;
    std::string spelling;        // normalized
    std::string final_spelling;  // normalized, links followed
    std::string shown;
    std::string final_path;  // links followed, to look at again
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
