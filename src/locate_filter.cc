#include "locate_filter.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "file_io.h"
#include "messages.h"
#include "output.h"
#include "paths.h"

namespace {

constexpr std::string_view kBundleName = "all_test.lua";

// Bytes that cannot be part of a path in a message: what stands before it.
bool ends_path(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || std::strchr("\"'(<[{,;", c) != nullptr;
}

// Lua shortens a long chunk name to "..." and its tail. The bundle is the
// file below the working folder whose path ends in that tail.
std::string resolve_tail(const std::string& tail, BundleIndexes* indexes) {
  for (size_t from = 0; from != std::string::npos;) {
    std::string candidate = tail.substr(from);
    std::string err;
    if (!candidate.empty() && indexes->get(candidate, &err) != nullptr) return candidate;
    from = tail.find('/', from);
    if (from != std::string::npos) ++from;
  }
  return std::string();
}

}  // namespace

const BundleIndex* BundleIndexes::get(const std::string& path, std::string* err) {
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    Entry entry;
    entry.index = std::make_unique<BundleIndex>();
    if (!index_bundle(path, entry.index.get(), &entry.err)) entry.index.reset();
    found = entries_.emplace(path, std::move(entry)).first;
  }
  *err = found->second.err;
  return found->second.index.get();
}

std::string rewrite_places(const std::string& line, BundleIndexes* indexes,
                           const std::string& prefix) {
  std::string out;
  size_t copied = 0;
  for (size_t at = line.find(kBundleName); at != std::string::npos;
       at = line.find(kBundleName, at + 1)) {
    size_t name_end = at + kBundleName.size();
    for (std::string_view suffix : {".eng", ".eu"}) {
      if (line.compare(name_end, suffix.size(), suffix) == 0) {
        name_end += suffix.size();
        break;
      }
    }
    // BUNDLE:LINE:
    if (name_end >= line.size() || line[name_end] != ':') continue;
    size_t digits_end = name_end + 1;
    while (digits_end < line.size() && std::isdigit(static_cast<unsigned char>(line[digits_end])))
      ++digits_end;
    if (digits_end == name_end + 1 || digits_end >= line.size() || line[digits_end] != ':' ||
        digits_end - name_end - 1 > kMaxLineDigits)
      continue;
    size_t start = at;
    while (start > copied && !ends_path(line[start - 1])) --start;
    std::string bundle = line.substr(start, name_end - start);
    if (bundle.rfind("...", 0) == 0) bundle = resolve_tail(bundle.substr(3), indexes);
    std::string err;
    const BundleIndex* index = bundle.empty() ? nullptr : indexes->get(bundle, &err);
    if (index == nullptr) continue;
    const uint64_t number = std::stoull(line.substr(name_end + 1, digits_end - name_end - 1));
    const LinePlace place = locate_line(*index, number);
    if (place.kind != LinePlace::Kind::kScript) continue;
    out.append(line, copied, start - copied);
    out += spelled_from(prefix, place.section->path) + ":" + std::to_string(place.line);
    copied = digits_end;
    at = digits_end;
  }
  out.append(line, copied, std::string::npos);
  return out;
}

bool filter_places(const ReadBytes& read, const WriteBytes& write, BundleIndexes* indexes,
                   const std::string& prefix, bool* reading, std::string* err) {
  std::string line;
  char chunk[64 * 1024];
  for (;;) {
    size_t got = 0;
    *reading = true;
    if (!read(chunk, sizeof chunk, &got, err)) return false;
    *reading = false;
    if (got == 0) break;
    // The lines this read completes go out in one write.
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] != '\n') continue;
      line.append(chunk + from, i + 1 - from);
      out += rewrite_places(line, indexes, prefix);
      line.clear();
      from = i + 1;
    }
    line.append(chunk + from, got - from);
    if (!out.empty() && !write(out, err)) return false;
  }
  return line.empty() || write(rewrite_places(line, indexes, prefix), err);
}

Outcome locate_filter_command(const std::string& prefix) {
  StreamOutput& out = standard_output();
  const OsHandle in = os_standard_handle(0);
  // Plain reads, not buffered ones, so that a line is passed on as soon as
  // it is whole.
  auto read = [in](char* buf, size_t n, size_t* got, std::string* e) {
    return os_read(in, buf, n, got, e);
  };
  auto write = [&out](std::string_view bytes, std::string* e) {
    return out.write(bytes, e) && out.flush(e);
  };
  BundleIndexes indexes;
  bool reading = false;
  std::string err;
  if (filter_places(read, write, &indexes, prefix, &reading, &err)) return Outcome::kDone;
  print_message((reading ? "standard input: " : "standard output: ") + err);
  return Outcome::kTrouble;
}
