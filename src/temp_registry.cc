#include "temp_registry.h"

#include <cstring>

#include "process.h"

struct TempEntry {
  TempEntry* next;
  char* path;  // owned
};

namespace {

// Read by the cleanup, which runs only while no change is under way: the
// list is changed with the cleanup held.
TempEntry* volatile g_first = nullptr;

}  // namespace

TempEntry* temp_register(const std::string& path) {
  auto* entry = new TempEntry{nullptr, new char[path.size() + 1]};
  std::memcpy(entry->path, path.c_str(), path.size() + 1);
  install_cleanup_handler();
  SignalHold hold;
  entry->next = g_first;
  g_first = entry;
  return entry;
}

void temp_forget(TempEntry* entry) {
  if (entry == nullptr) return;
  {
    SignalHold hold;
    TempEntry* volatile* link = &g_first;
    while (*link != nullptr && *link != entry) link = &(*link)->next;
    if (*link == entry) *link = entry->next;
  }
  delete[] entry->path;
  delete entry;
}

void temp_remove_all() {
  for (TempEntry* entry = g_first; entry != nullptr; entry = entry->next)
    remove_file_for_cleanup(entry->path);
}
