#include "path_set.h"

#include <algorithm>
#include <cstring>
#include <functional>

uint64_t PathSet::hash(std::string_view path) const {
  // The library's, which takes eight bytes at a time.
  return std::hash<std::string_view>()(path);
}

void PathSet::grow() {
  std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < paths_.size(); ++i) {
    size_t at = hash((*this)[i]) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(i + 1);
  }
  slots_.swap(slots);
}

bool PathSet::contains(std::string_view path) const {
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash(path) & mask; slots_[at] != 0; at = (at + 1) & mask)
    if ((*this)[slots_[at] - 1] == path) return true;
  return false;
}

bool PathSet::add(std::string_view path, bool copy, size_t* index) {
  // Kept at most half full, so that a search ends soon.
  if ((paths_.size() + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t at = hash(path) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    if ((*this)[slots_[at] - 1] != path) continue;
    if (index != nullptr) *index = slots_[at] - 1;
    return false;
  }
  if (index != nullptr) *index = paths_.size();
  slots_[at] = static_cast<uint32_t>(paths_.size() + 1);
  if (!copy) {
    paths_.push_back(path);
    return true;
  }
  const size_t need = path.size();
  if (blocks_.empty() || kBlock - used_ < need) {
    // A path longer than a block gets one of its own.
    blocks_.emplace_back(new char[std::max(kBlock, need)]);
    used_ = 0;
  }
  char* const start = blocks_.back().get() + used_;
  std::memcpy(start, path.data(), need);
  // The block of a long path is full: the next path starts a new one.
  used_ = need > kBlock ? kBlock : used_ + need;
  paths_.emplace_back(start, need);
  return true;
}
