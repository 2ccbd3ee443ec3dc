// The files a build declared as the run's inputs (--inputs=FILE): one path a
// line, as the folder the tool was started in spells it. Under a build
// engine with a shared cache (Bazel, say) no other file may be read: a
// script read through a link the sandbox would not have held would poison
// the cache for every machine.
#ifndef LUA_BUNDLE_DECLARED_INPUTS_H_
#define LUA_BUNDLE_DECLARED_INPUTS_H_

#include <string>

#include "file_system.h"
#include "path_set.h"

class DeclaredInputs {
 public:
  static constexpr const char* kUndeclared = "not among the declared inputs (--inputs)";

  // Reads FILE, at `path`; lines end in LF or CR LF, and blank ones are
  // left out. On failure *err is the message.
  bool load(FileSystem& fs, const std::string& path, std::string* err);

  // Whether a file spelt `shown` from the starting folder may be read:
  // always, when no file of declared inputs was given. A file may be
  // declared by its absolute path as well, as a script of the user's may
  // write them.
  bool allows(const std::string& shown) const;

 private:
  bool loaded_ = false;
  PathSet paths_;
  // The starting folder, absolute, where it is known; whether any path was
  // declared absolute.
  std::string cwd_;
  bool any_absolute_ = false;
};

#endif  // LUA_BUNDLE_DECLARED_INPUTS_H_
