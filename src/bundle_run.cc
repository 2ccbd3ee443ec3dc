#include "bundle_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_load.h"
#include "list_scanner.h"
#include "os.h"
#include "section_writer.h"

namespace {

constexpr const char* kListPath = "Lua/Lua.lua";

struct Edition {
  const char* bundle;
  const char* suffix;
};
// Also the order in which bundles are created, written and put in place.
constexpr Edition kEditions[] = {
    {"all_test.lua", ""},
    {"all_test.lua.eng", ".eng"},
    {"all_test.lua.eu", ".eu"},
};
constexpr size_t kEditionCount = std::size(kEditions);

// The temporary bundles of one run. Whatever has not been put in place when
// the run ends is removed.
struct Bundles {
  StagedFile files[kEditionCount];
  BundleStream streams[kEditionCount];
  ~Bundles() {
    for (StagedFile& file : files) stage_discard(&file);
  }
};

std::string list_location(const char* text, size_t quote) {
  size_t line = 1 + static_cast<size_t>(std::count(text, text + quote, '\n'));
  return std::string(kListPath) + ":" + std::to_string(line) + ": ";
}

// Names that cannot be paths, or that would break the start line of their
// section, are refused.
const char* name_fault(const std::string& name) {
  if (name.find('\0') != std::string::npos) return "name holds a zero byte";
  if (name.find('\n') != std::string::npos) return "name holds a line break";
  if (name.find('\r') != std::string::npos) return "name holds a carriage return";
  return nullptr;
}

bool stdout_failed(std::string* err) {
  *err = std::string("standard output: ") + std::strerror(errno);
  return false;
}

bool echo(const std::string& name, std::string* err) {
  if (std::fwrite(name.data(), 1, name.size(), stdout) == name.size() &&
      std::fwrite(" \n", 1, 2, stdout) == 2)
    return true;
  return stdout_failed(err);
}

bool open_bundles(Bundles* bundles, std::string* err) {
  for (size_t i = 0; i < kEditionCount; ++i) {
    const char* name = kEditions[i].bundle;
    if (!stage_create(name, &bundles->files[i], err)) {
      *err = std::string(name) + ": " + *err;
      return false;
    }
    bundle_init(&bundles->streams[i], bundles->files[i].handle, name);
  }
  return true;
}

bool bundle_names(const FileBuffer& list, Bundles* bundles, std::string* err) {
  const char* text = list.data.get();
  ListCursor cursor;
  std::string name, path;
  FileBuffer script;
  size_t quote = 0;
  for (;;) {
    NameScan scan = next_name(text, list.size, &cursor, &name, &quote);
    if (scan == NameScan::kEnd) return true;
    if (scan == NameScan::kUnterminated) {
      *err = list_location(text, quote) + "unterminated name";
      return false;
    }
    if (const char* fault = name_fault(name)) {
      *err = list_location(text, quote) + fault;
      return false;
    }
    if (!echo(name, err)) return false;
    for (size_t i = 0; i < kEditionCount; ++i) {
      path.assign(name).append(kEditions[i].suffix);
      BundleStream* stream = &bundles->streams[i];
      switch (append_section(stream, path, &script, err)) {
        case SectionResult::kOk:
          break;
        case SectionResult::kScriptFailed:
          *err = list_location(text, quote) + "\"" + path + "\": " + *err;
          return false;
        case SectionResult::kBundleFailed:
          *err = stream->name + ": " + *err;
          return false;
      }
    }
  }
}

// Everything is written and closed before the first bundle is replaced, so a
// late error still leaves all the old bundles as they were.
bool finish(Bundles* bundles, std::string* err) {
  if (std::fflush(stdout) != 0) return stdout_failed(err);
  for (size_t i = 0; i < kEditionCount; ++i) {
    if (!bundle_flush(&bundles->streams[i], err) || !stage_close(&bundles->files[i], err)) {
      *err = bundles->streams[i].name + ": " + *err;
      return false;
    }
  }
  // The three bundles go in place together: if one cannot, those already
  // put in place are rolled back where the system kept the old ones.
  signals_hold();
  size_t put = 0;
  while (put < kEditionCount && stage_commit(&bundles->files[put], err)) ++put;
  const bool ok = put == kEditionCount;
  if (ok) {
    for (StagedFile& file : bundles->files) stage_settle(&file);
  } else {
    *err = bundles->streams[put].name + ": " + *err;
    while (put > 0) stage_restore(&bundles->files[--put]);
  }
  signals_release();
  return ok;
}

}  // namespace

bool run_bundle(std::string* err) {
  FileBuffer list;
  if (!load_whole_file(kListPath, &list, err)) {
    *err = std::string(kListPath) + ": " + *err;
    return false;
  }
  ignore_broken_pipe();
  Bundles bundles;
  return open_bundles(&bundles, err) && bundle_names(list, &bundles, err) && finish(&bundles, err);
}
