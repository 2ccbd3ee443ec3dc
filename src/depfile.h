// A Makefile-syntax dependency file in the form `gcc -MD -MP` writes, which
// make and ninja both read: the outputs as targets, every file read as a
// prerequisite, and an empty rule for each file but the first, so that a
// deleted file does not break the next build.
#ifndef LUA_BUNDLE_DEPFILE_H_
#define LUA_BUNDLE_DEPFILE_H_

#include <string>
#include <unordered_set>
#include <vector>

// Paths in first-seen order, each once.
class PathSet {
 public:
  void add(const std::string& path) {
    if (seen_.insert(path).second) paths_.push_back(path);
  }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  std::unordered_set<std::string> seen_;
};

// A path as make and ninja read it back: `$` doubled, a space or tab behind
// a backslash (and the backslashes before it doubled), `#` and `:` behind a
// backslash.
std::string depfile_escape(const std::string& path);

std::string depfile_text(const std::vector<std::string>& targets,
                         const std::vector<std::string>& prerequisites);

#endif  // LUA_BUNDLE_DEPFILE_H_
