// The temporary files that must not outlive the process. When a SIGINT,
// SIGTERM or SIGHUP (Ctrl-C or a closed console on Windows) ends it, every
// file still registered is removed first. The registry owns a copy of each
// name, so the cleanup never reads memory a caller has since freed, and it
// holds as many names as the run has temporary files.
#ifndef LUA_BUNDLE_TEMP_REGISTRY_H_
#define LUA_BUNDLE_TEMP_REGISTRY_H_

#include <string>

struct TempEntry;

// Registers `path` before the file is made, so that no file exists that the
// cleanup would not remove. Call with the cleanup held (SignalHold), and
// forget the entry if the file cannot be made after all.
TempEntry* temp_register(const std::string& path);
void temp_forget(TempEntry* entry);

// Removes every registered file. Safe to call from the signal handler, which
// is its only caller; the cleanup is held while the list changes.
void temp_remove_all();

// Removes one file by its UTF-8 name, from the cleanup: each system's side
// provides it.
void remove_file_for_cleanup(const char* path);

#endif  // LUA_BUNDLE_TEMP_REGISTRY_H_
