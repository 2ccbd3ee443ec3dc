// Distinct paths in first-seen order: the depfile's prerequisites, the
// source maps' scripts.
#ifndef LUA_BUNDLE_PATH_SET_H_
#define LUA_BUNDLE_PATH_SET_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Distinct paths in first-seen order, each held once: their bytes one after
// another in blocks that are never moved (or where the caller keeps them),
// and a table of where each is, so that memory stays about the paths' own
// bytes however many there are, and growing never holds a second copy.
class PathSet {
 public:
  // True when the path is new; *index, when given, gets its place in the
  // order, new or not.
  bool add(std::string_view path, size_t* index = nullptr) { return add(path, true, index); }
  // The same for a path whose bytes outlive the set: they are not copied.
  bool add_kept(std::string_view path, size_t* index = nullptr) { return add(path, false, index); }
  bool contains(std::string_view path) const;
  size_t size() const { return paths_.size(); }
  std::string_view operator[](size_t i) const { return paths_[i]; }
  std::string_view at(size_t i) const { return (*this)[i]; }

 private:
  uint64_t hash(std::string_view path) const;
  void grow();
  bool add(std::string_view path, bool copy, size_t* index);

  // The bytes of the paths copied; a path stays within one block.
  static constexpr size_t kBlock = size_t{256} << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = kBlock;  // of the last block
  std::deque<std::string_view> paths_;
  std::vector<uint32_t> slots_;  // 1 + the index of a path; 0: free
};

#endif  // LUA_BUNDLE_PATH_SET_H_
