/*
 * Keeps four small numbers for each section as the bundle is written, and turns them into the
 * map's text at the end. The section calls feed the line counter; script_ended() packs its counts
 * into sections_, and finish() unpacks them in the same order. next_name() has to come before
 * script_ended(), which stores the name number set by it.
 */
#include "source_map_sink.h"

#include "frame_reader.h"
#include "paths.h"
#include "source_map.h"

namespace {

// Seven bits a byte, lowest first, the high bit set on all but the last: 300 becomes 0xAC 0x02.
void put_varint(uint64_t value, std::deque<char>* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Does not look for the end of `in`: *at must stand at the start of a whole number, and is left
// just past it.
uint64_t get_varint(const std::deque<char>& in, size_t* at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[(*at)++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
}

}  // namespace

SourceMapSink::SourceMapSink(FileSystem& fs, const std::string& bundle, const std::string& prefix,
                             const PathSet* names, std::string_view suffix)
    : fs_(fs),
      bundle_(bundle),
      path_(bundle + ".map"),
      prefix_(prefix),
      names_(names),
      suffix_(suffix),
      stream_(fs, "") {}

bool SourceMapSink::open(Mode mode, std::string* warning, std::string* err) {
  if (stream_.open(path_, mode, err, warning)) return true;
  *err = path_ + ": " + *err;
  return false;
}

void SourceMapSink::section(const std::string&, const SectionFrame& frame) {
  // An empty opening line means that the script is not wrapped.
  lines_.section(!frame.open.empty());
}

void SourceMapSink::script(const char* data, size_t n) { lines_.script(data, n); }

void SourceMapSink::script_ended() {
  lines_.script_ended();
  const BundleSection& s = lines_.section();
  // Names come mostly in list order: the step from the last one, as zigzag.
  const int64_t step = static_cast<int64_t>(name_) - static_cast<int64_t>(last_name_) - 1;
  // Steps 0, -1, 1, -2 become 0, 1, 2, 3, so small steps either way take one byte. Name 4 after
  // name 5 is step -2, stored as 3.
  put_varint(step < 0 ? (static_cast<uint64_t>(-step) << 1) - 1 : static_cast<uint64_t>(step) << 1,
             &sections_);
  last_name_ = name_;
  put_varint(s.start_line - last_start_, &sections_);
  // finish() takes the added 1 off again.
  put_varint(s.first_line - s.start_line + 1, &sections_);
  put_varint(s.script_lines, &sections_);
  last_start_ = s.start_line;
}

bool SourceMapSink::finish(const std::string& cwd, BundleStream& bundle, std::string* err) {
  const ScriptUrls urls(cwd, folder_of(bundle_));
  auto url = [&](const std::string& script) { return urls(shown_path(prefix_, script)); };
  auto write = [this](std::string_view text, std::string* e) { return stream_.write(text, e); };
  bool ok;
  const std::string file = leaf_of(bundle_);
  // Where the writer cannot be sure of the frame, the bundle as it now is
  // on the disk (new, or kept for being the same) is read as --locate
  // reads it. Under --check a stale bundle is on no disk: there the
  // writer's own count is the best there is.
  const bool on_disk = bundle.writing() || bundle.difference().kind == Difference::Kind::kNone;
  if (lines_.ambiguous() && on_disk) {
    BundleIndex index;
    // While the bundle is being written, its new bytes are in the temporary file, not yet under
    // its own name.
    const std::string made = bundle.writing() ? bundle.file().temp() : bundle_;
    ok = index_bundle(fs_, made, &index, err) && write_source_map(index, file, url, write, err);
  } else {
    size_t at = 0;
    uint64_t start = 0;
    // Matches the start of last_name_, so that a first section with name 0 is step 0.
    int64_t name = -1;
    // Every name is listed as a source, in the order of names_, so a name's number serves as its
    // source number as it stands.
    ok = write_source_map(
        file, names_->size(),
        [&](size_t i) { return url(std::string(names_->at(i)).append(suffix_)); },
        [&](MapSection* out) {
          // `at`, `start` and `name` carry over from call to call, as each section is stored
          // relative to the one before.
          if (at == sections_.size()) return false;
          const uint64_t step = get_varint(sections_, &at);
          // Undoes the zigzag: a stored 3 is step -2, and with the 1 added the name goes from 5
          // back to 4.
          name += 1 + ((step & 1) != 0 ? -static_cast<int64_t>((step + 1) >> 1)
                                       : static_cast<int64_t>(step >> 1));
          out->source = static_cast<uint32_t>(name);
          start += get_varint(sections_, &at);
          // Rebuilt as a BundleSection so that its own methods give the range, as they do for a
          // bundle read back.
          BundleSection section{};
          section.start_line = start;
          section.first_line = start + get_varint(sections_, &at) - 1;
          section.script_lines = get_varint(sections_, &at);
          out->first_line = section.first_line;
          out->begin = section.script_begin();
          out->end = section.script_end();
          return true;
        },
        write, err);
  }
  if (ok) return true;
  *err = path_ + ": " + *err;
  return false;
}
