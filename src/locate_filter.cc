#include "locate_filter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

#include "editions.h"
#include "messages.h"
#include "output.h"
#include "paths.h"

namespace {

constexpr std::string_view kBundleName = kEditions[0].bundle;
// The longest path a place may name; a place is no longer than that, the
// name's suffix, the line number and its colons.
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxPlace = kMaxPath + 32;
// Where a path in a message may start, at the most this many per place,
// the longest first: after a blank, a quote or a bracket.
constexpr size_t kMaxStarts = 32;
// A line longer than this is passed on in pieces.
constexpr size_t kPiece = size_t{64} * 1024;
constexpr size_t kCachedIndexes = 8;
// The walk that finds bundles for Lua's "...tail" stops this deep, or
// after this many entries.
constexpr int kWalkDepth = 12;
constexpr size_t kWalkEntries = 50000;

bool may_start_path(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || std::strchr("\"'(<[{,;", c) != nullptr;
}

bool is_bundle_name(const std::string& name) {
  for (const Edition& edition : kEditions)
    if (name == edition.bundle) return true;
  return false;
}

// Lua's tail on Windows may be spelt with either separator.
std::string slashed(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// Lua's "(to close '(' at line 11)" after a place of `found`'s names a line
// of the same bundle: rewritten to the script's line, with the script's
// name where it is not the place's own script. Returns where the copying
// stands.
size_t rewrite_at_line(std::string_view in, size_t copied, size_t from,
                       const BundleIndexes::Bundle& found, const LinePlace& place, std::string* out,
                       std::vector<Rewrite>* rewrites) {
  constexpr std::string_view kAtLine = " at line ";
  const size_t line_end = std::min(in.find('\n', from), in.size());
  const size_t at = in.substr(0, line_end).find(kAtLine, from);
  if (at == std::string_view::npos) return copied;
  const size_t first = at + kAtLine.size();
  size_t end = first;
  while (end < line_end && std::isdigit(static_cast<unsigned char>(in[end]))) ++end;
  if (end == first || end - first > kMaxLineDigits) return copied;
  const LinePlace other =
      locate_line(*found.index, std::stoull(std::string(in.substr(first, end - first))));
  if (other.kind != LinePlace::Kind::kScript) return copied;
  // "at line 1" in the same script; "at p.lua:1" in another.
  std::string text = std::to_string(other.line);
  size_t start = first;
  if (place.kind != LinePlace::Kind::kScript || other.section != place.section) {
    text = found.names->of(other.section->path) + ":" + text;
    start = at + 4;
  }
  out->append(in.substr(copied, start - copied)).append(text);
  if (rewrites != nullptr) rewrites->push_back({start, end, std::move(text), true});
  return end;
}

}  // namespace

BundleIndexes::Bundle BundleIndexes::get(const std::string& written) {
  const std::string path = shown_path(prefix_, written);
  FileInfo info;
  std::string err;
  if (!fs_.stat(path, true, &info, &err) || info.kind != FileInfo::Kind::kRegular) return {};
  auto found = [this]() {
    Entry& front = entries_.front();
    return front.is_bundle ? Bundle{&front.index, front.names.get()} : Bundle{};
  };
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->info.id == info.id)) continue;
    if (it->info.size == info.size && it->info.modified_ns == info.modified_ns) {
      entries_.splice(entries_.begin(), entries_, it);
      return found();
    }
    entries_.erase(it);  // rebuilt since it was read
    break;
  }
  Entry entry;
  entry.info = info;
  entry.is_bundle = index_bundle(fs_, path, &entry.index, &err);
  if (entry.is_bundle)
    entry.names = std::make_unique<ScriptNames>(fs_, path, entry.index, prefix_);
  else
    entry.index = BundleIndex();
  entries_.push_front(std::move(entry));
  if (entries_.size() > kCachedIndexes) entries_.pop_back();
  return found();
}

std::string BundleIndexes::resolve_tail(const std::string& tail) {
  if (!walked_) {
    walked_ = true;
    std::string cwd, err;
    if (!fs_.current_dir(&cwd, &err)) return std::string();
    cwd = slashed(cwd);
    const std::string top = prefix_.empty() ? "." : prefix_;
    std::deque<std::pair<std::string, int>> folders = {{top, 0}};
    size_t seen = 0;
    std::vector<DirEntry> entries;
    while (!folders.empty() && seen < kWalkEntries) {
      auto [folder, depth] = folders.front();
      folders.pop_front();
      if (!fs_.list(folder, &entries, &err)) continue;
      for (const DirEntry& entry : entries) {
        if (++seen > kWalkEntries) break;
        const std::string path = folder == "." ? entry.name : spelled_from(folder, entry.name);
        if (entry.is_dir && depth < kWalkDepth && entry.name != ".git" && entry.name != ".hg" &&
            entry.name != ".svn")
          folders.emplace_back(path, depth + 1);
        else if (!entry.is_dir && is_bundle_name(entry.name))
          found_.push_back(is_absolute(path) ? path : std::string(cwd).append("/").append(path));
      }
    }
  }
  const std::string wanted = slashed(tail);
  std::string match;
  for (const std::string& path : found_) {
    if (path.size() < wanted.size() ||
        path.compare(path.size() - wanted.size(), wanted.size(), wanted) != 0)
      continue;
    if (!match.empty()) return std::string();  // two bundles fit: which is meant is unknown
    match = path;
  }
  return match;
}

size_t rewrite_places(std::string_view in, bool whole, BundleIndexes* indexes, std::string* out,
                      std::vector<Rewrite>* rewrites) {
  // Places that start before `limit` are settled now; those after it may
  // still run on past the end of `in`.
  const size_t limit = whole ? in.size() : in.size() - std::min(in.size(), kMaxPlace);
  size_t copied = 0;
  // Where a path may start, found once, at the first place: each place then
  // takes the few before it, so that the time stays in proportion to the
  // input.
  std::vector<size_t> boundaries;
  bool bounded = false;
  std::vector<size_t> starts;
  for (size_t at = in.find(kBundleName); at != std::string_view::npos && at < limit;
       at = in.find(kBundleName, at + 1)) {
    size_t name_end = at + kBundleName.size();
    for (const Edition& edition : kEditions) {
      if (!edition.suffix.empty() && in.substr(name_end, edition.suffix.size()) == edition.suffix) {
        name_end += edition.suffix.size();
        break;
      }
    }
    // BUNDLE:LINE: as in messages, or BUNDLE:LINE> as in "<all_test.lua:12>".
    if (name_end >= in.size() || in[name_end] != ':') continue;
    size_t digits_end = name_end + 1;
    while (digits_end < in.size() && std::isdigit(static_cast<unsigned char>(in[digits_end])))
      ++digits_end;
    const size_t digits = digits_end - name_end - 1;
    if (digits == 0 || digits > kMaxLineDigits || digits_end >= in.size()) continue;
    const char closing = in[digits_end];
    if (closing != ':' && closing != '>') continue;
    const uint64_t number = std::stoull(std::string(in.substr(name_end + 1, digits)));

    // The longest path that ends in the bundle's name and is a bundle.
    const size_t lowest = std::max(copied, name_end > kMaxPath ? name_end - kMaxPath : 0);
    if (!bounded) {
      for (size_t i = 1; i < in.size(); ++i)
        if (may_start_path(in[i - 1])) boundaries.push_back(i);
      bounded = true;
    }
    starts.clear();
    auto last = std::upper_bound(boundaries.begin(), boundaries.end(), at);
    while (last != boundaries.begin() && starts.size() < kMaxStarts && *(last - 1) > lowest)
      starts.push_back(*--last);
    if (starts.size() < kMaxStarts && (lowest == copied || may_start_path(in[lowest - 1])))
      starts.push_back(lowest);
    for (auto s = starts.rbegin(); s != starts.rend(); ++s) {
      if (closing == '>' && (*s == 0 || in[*s - 1] != '<')) continue;
      std::string bundle(in.substr(*s, name_end - *s));
      if (bundle.rfind("...", 0) == 0) bundle = indexes->resolve_tail(bundle.substr(3));
      const BundleIndexes::Bundle found =
          bundle.empty() ? BundleIndexes::Bundle{} : indexes->get(bundle);
      if (found.index == nullptr) continue;
      const LinePlace place = locate_line(*found.index, number);
      if (place.kind == LinePlace::Kind::kScript) {
        std::string text = found.names->of(place.section->path);
        text.append(":").append(std::to_string(place.line));
        out->append(in.substr(copied, *s - copied)).append(text);
        if (rewrites != nullptr) rewrites->push_back({*s, digits_end, std::move(text)});
        copied = digits_end;
      }
      // After any place in a bundle, its "at line N".
      copied = rewrite_at_line(in, copied, digits_end, found, place, out, rewrites);
      at = std::max(at, digits_end - 1);
      if (copied > digits_end) at = copied - 1;
      break;  // the bundle it names, whether or not the line is a script's
    }
  }
  // What is left of a piece may hold the start of a path that a later
  // place ends: it is kept back for the next piece.
  const size_t taken = whole ? in.size() : std::max(copied, limit - std::min(limit, kMaxPath));
  out->append(in.substr(copied, taken - copied));
  return taken;
}

bool filter_places(const ReadBytes& read, const WriteText& write, BundleIndexes* indexes,
                   bool* reading, std::string* err) {
  std::string pending;  // read, not yet passed on
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    size_t got = 0;
    *reading = true;
    if (!read(chunk, sizeof chunk, &got, err)) return false;
    *reading = false;
    if (got == 0) break;
    const size_t searched = pending.size();
    pending.append(chunk, got);
    // The lines this read completes go out in one write.
    out.clear();
    size_t from = 0;
    for (size_t lf = pending.find('\n', searched); lf != std::string::npos;
         lf = pending.find('\n', lf + 1)) {
      rewrite_places(std::string_view(pending).substr(from, lf + 1 - from), true, indexes, &out);
      from = lf + 1;
    }
    pending.erase(0, from);
    if (pending.size() > kPiece) pending.erase(0, rewrite_places(pending, false, indexes, &out));
    if (!out.empty() && !write(out, err)) return false;
  }
  out.clear();
  rewrite_places(pending, true, indexes, &out);
  return out.empty() || write(out, err);
}

Outcome locate_filter_command(FileSystem& fs, const std::string& prefix) {
  StreamOutput& out = standard_output();
  // Bytes go out as they came in, on every system.
  out.set_binary(true);
  const OsHandle in = os_standard_handle(0);
  // Plain reads, not buffered ones, so that a line is passed on as soon as
  // it is whole.
  auto read = [in](char* buf, size_t n, size_t* got, std::string* e) {
    return os_read(in, buf, n, got, e);
  };
  auto write = [&out](std::string_view bytes, std::string* e) {
    return out.write(bytes, e) && out.flush(e);
  };
  BundleIndexes indexes(fs, prefix);
  bool reading = false;
  std::string err;
  if (filter_places(read, write, &indexes, &reading, &err)) return Outcome::kDone;
  print_message((reading ? "standard input: " : "standard output: ") + err);
  return Outcome::kTrouble;
}
