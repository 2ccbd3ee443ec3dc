#include "path_set.h"

#include <algorithm>
#include <cstring>

uint64_t PathSet::hash(std::string_view path) const {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

std::string_view PathSet::operator[](size_t i) const {
  size_t size;
  std::memcpy(&size, starts_[i], sizeof size);
  return std::string_view(starts_[i] + sizeof size, size);
}

void PathSet::grow() {
  std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < starts_.size(); ++i) {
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

bool PathSet::add(std::string_view path, size_t* index) {
  // Kept at most half full, so that a search ends soon.
  if ((starts_.size() + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t at = hash(path) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    if ((*this)[slots_[at] - 1] != path) continue;
    if (index != nullptr) *index = slots_[at] - 1;
    return false;
  }
  if (index != nullptr) *index = starts_.size();
  slots_[at] = static_cast<uint32_t>(starts_.size() + 1);
  const size_t size = path.size(), need = sizeof size + size;
  if (kBlock - used_ < need) {
    // A path longer than a block gets one of its own.
    blocks_.push_back(std::make_unique<char[]>(std::max(kBlock, need)));
    used_ = 0;
  }
  char* const start = blocks_.back().get() + used_;
  std::memcpy(start, &size, sizeof size);
  std::memcpy(start + sizeof size, path.data(), size);
  // The block of a long path is full: the next path starts a new one.
  used_ = need > kBlock ? kBlock : used_ + need;
  starts_.push_back(start);
  return true;
}
