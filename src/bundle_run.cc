#include "bundle_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "bundle_stream.h"
#include "depfile.h"
#include "file_load.h"
#include "list_scanner.h"
#include "process.h"
#include "read_ahead.h"
#include "section_writer.h"
#include "staged_file.h"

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

// The files one run produces: the three bundles and, when asked for, the
// depfile. Whatever has not been put in place when the run ends is removed.
struct Outputs {
  BundleStream streams[kEditionCount + 1];
  size_t count = kEditionCount;
};

// "Lua/Lua.lua:<line>", the place of the quote at offset `quote`.
std::string list_place(const char* text, size_t quote) {
  size_t line = 1 + static_cast<size_t>(std::count(text, text + quote, '\n'));
  return std::string(kListPath) + ":" + std::to_string(line);
}

std::string list_location(const char* text, size_t quote) { return list_place(text, quote) + ": "; }

// The name whose opening quote is at `quote`, for messages about it.
std::string name_at(const FileBuffer& list, size_t quote) {
  std::string_view text(list.data.get(), list.size);
  size_t close = text.find('"', quote + 1);
  return std::string(text.substr(quote + 1, close - quote - 1));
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

std::string output_path(const BundleConfig& config, const char* bundle) {
  return spelled_from(config.output_dir, bundle);
}

bool open_outputs(const BundleConfig& config, Outputs* out, std::string* err) {
  const StreamMode mode = config.check            ? StreamMode::kCheck
                          : config.keep_unchanged ? StreamMode::kKeepUnchanged
                                                  : StreamMode::kReplace;
  if (!config.depfile.empty() && !config.check) out->count = kEditionCount + 1;
  for (size_t i = 0; i < out->count; ++i) {
    const std::string path =
        i < kEditionCount ? output_path(config, kEditions[i].bundle) : config.depfile;
    if (!stream_open(&out->streams[i], path, path, mode, err)) {
      *err = path + ": " + *err;
      return false;
    }
  }
  return true;
}

struct ListedName {
  std::string name;
  size_t quote;  // offset of its opening quote, for messages
};

// The next name of the list that may be bundled. False at the end of the
// list, and for a name that is refused, with *err then set.
bool next_listed(const FileBuffer& list, ListCursor* cursor, ListedName* out, std::string* err) {
  const char* text = list.data.get();
  NameScan scan = next_name(text, list.size, cursor, &out->name, &out->quote);
  if (scan == NameScan::kEnd) return false;
  if (scan == NameScan::kUnterminated) {
    *err = list_location(text, out->quote) + "unterminated name";
    return false;
  }
  if (const char* fault = name_fault(out->name)) {
    *err = list_location(text, out->quote) + fault;
    return false;
  }
  return true;
}

bool bundle_names(const FileBuffer& list, const BundleConfig& config, Outputs* out, PathSet* read,
                  size_t* names, std::string* err) {
  const char* text = list.data.get();
  ListCursor cursor;
  std::unique_ptr<ReadAhead> ahead = ReadAhead::start();
  const size_t per_fetch = ahead ? ahead->names_per_fetch() : 1;
  std::vector<ListedName> batch(per_fetch);
  std::vector<std::string> paths;
  std::string list_err;  // why the list stopped early, if it did
  bool list_ended = false;
  std::string path;
  while (!list_ended) {
    // Names are taken from the list a batch at a time, and no name after
    // one that is refused is ever opened.
    size_t count = 0;
    while (count < per_fetch && !list_ended) {
      if (next_listed(list, &cursor, &batch[count], &list_err))
        ++count;
      else
        list_ended = true;
    }
    if (ahead && count > 0) {
      paths.clear();
      for (size_t n = 0; n < count; ++n)
        for (const Edition& edition : kEditions) paths.push_back(batch[n].name + edition.suffix);
      if (!ahead->fetch(paths, err)) return false;
    }
    for (size_t n = 0; n < count; ++n) {
      const ListedName& listed = batch[n];
      ++*names;
      if (config.echo && !echo(listed.name, err)) return false;
      for (size_t i = 0; i < kEditionCount; ++i) {
        path.assign(listed.name).append(kEditions[i].suffix);
        BundleStream* stream = &out->streams[i];
        stream_mark(stream, listed.quote);
        SectionResult result = ahead ? append_section(stream, path, ahead.get(), n * 3 + i, err)
                                     : append_section(stream, path, err);
        switch (result) {
          case SectionResult::kOk:
            break;
          case SectionResult::kScriptFailed:
            *err = list_location(text, listed.quote) + "\"" + path + "\": " + *err;
            return false;
          case SectionResult::kBundleFailed:
            *err = stream->name + ": " + *err;
            return false;
        }
        if (out->count > kEditionCount) read->add(spelled_from(config.start_prefix, path));
      }
    }
  }
  if (list_err.empty()) return true;
  *err = list_err;
  return false;
}

bool write_depfile(const BundleConfig& config, const PathSet& read, Outputs* out,
                   std::string* err) {
  if (out->count == kEditionCount) return true;
  std::vector<std::string> targets;
  for (const Edition& edition : kEditions)
    targets.push_back(spelled_from(config.start_prefix, output_path(config, edition.bundle)));
  std::vector<std::string> prerequisites = {spelled_from(config.start_prefix, kListPath)};
  prerequisites.insert(prerequisites.end(), read.paths().begin(), read.paths().end());
  const std::string text = depfile_text(targets, prerequisites);
  BundleStream* stream = &out->streams[kEditionCount];
  if (stream_write(stream, text.data(), text.size(), err)) return true;
  *err = stream->name + ": " + *err;
  return false;
}

// Everything is written and closed before the first file is replaced, so a
// late error still leaves all the old files as they were.
bool finish(Outputs* out, std::string* err) {
  if (std::fflush(stdout) != 0) return stdout_failed(err);
  for (size_t i = 0; i < out->count; ++i) {
    if (!stream_finish(&out->streams[i], err)) {
      *err = out->streams[i].name + ": " + *err;
      return false;
    }
  }
  // The files go in place together: if one cannot, those already put in
  // place are rolled back where the system kept the old ones.
  signals_hold();
  size_t put = 0;
  while (put < out->count &&
         (!out->streams[put].writing || stage_commit(&out->streams[put].file, err)))
    ++put;
  const bool ok = put == out->count;
  if (ok) {
    for (size_t i = 0; i < out->count; ++i) {
      std::string ignored;
      stage_settle(&out->streams[i].file, &ignored);
    }
  } else {
    *err = out->streams[put].name + ": " + *err;
    while (put > 0) {
      BundleStream& stream = out->streams[--put];
      std::string why;
      if (stream.writing && !stage_restore(&stream.file, &why))
        *err += "; " + stream.name + " not rolled back: " + why;
    }
  }
  signals_release();
  return ok;
}

void report_stale(const FileBuffer& list, const Outputs& out, RunReport* report) {
  for (size_t i = 0; i < kEditionCount; ++i) {
    const BundleStream& stream = out.streams[i];
    if (!stream.differs) continue;
    std::string line = stream.name + ": out of date";
    if (!stream.missing.empty()) {
      line += ": " + stream.missing;
    } else if (stream.differs_in_mark) {
      line += " from \"" + name_at(list, stream.differs_tag) + kEditions[i].suffix + "\" (" +
              list_place(list.data.get(), stream.differs_tag) + ")";
    } else {
      line += ": longer than a run makes it";
    }
    report->stale.push_back(line);
  }
}

// Lists that yield nothing are most often a near miss: say what it may be.
std::string no_names_warning(const FileBuffer& list) {
  std::string_view text(list.data.get(), list.size);
  std::string warning = std::string("warning: ") + kListPath + ": no names found";
  if (!text.empty() && text.back() == '}' && text.find('}') == text.size() - 1) {
    warning +=
        " (its only '}' is its last byte, which never ends the list: end the file with "
        "a line break)";
  } else if (text.find('"') == std::string_view::npos &&
             (text.find('\'') != std::string_view::npos ||
              text.find("[[") != std::string_view::npos ||
              text.find("[=") != std::string_view::npos)) {
    warning +=
        " (names must stand in double quotes; single-quoted and long-bracket strings "
        "are not read)";
  }
  return warning;
}

}  // namespace

bool run_bundle(const BundleConfig& config, RunReport* report, std::string* err) {
  FileBuffer list;
  if (!load_whole_file(kListPath, &list, err)) {
    *err = std::string(kListPath) + ": " + *err;
    return false;
  }
  Outputs out;
  PathSet read;
  size_t names = 0;
  if (!open_outputs(config, &out, err) || !bundle_names(list, config, &out, &read, &names, err))
    return false;
  if (names == 0) report->warnings.push_back(no_names_warning(list));
  if (!write_depfile(config, read, &out, err) || !finish(&out, err)) return false;
  if (config.check) report_stale(list, out, report);
  return true;
}
