#include "source_map.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "hex.h"
#include "paths.h"

namespace {

// The segment that each line after a section's first gets, ";AACA" (the
// next bundle line, the same source, its next line), many lines' worth,
// appended a run at a time.
const std::string& same_source_lines() {
  static const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 1024; ++i) text += ";AACA";
    return text;
  }();
  return lines;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A number as a Base64 VLQ: the sign in the lowest bit, five bits a digit,
// the sixth saying that more follow.
void append_vlq(int64_t value, std::string* out) {
  uint64_t rest =
      value < 0 ? (static_cast<uint64_t>(-value) << 1) | 1 : static_cast<uint64_t>(value) << 1;
  do {
    uint64_t digit = rest & 31;
    rest >>= 5;
    if (rest != 0) digit |= 32;
    *out += kBase64[digit];
  } while (rest != 0);
}

void append_json_string(std::string_view text, std::string* to) {
  std::string& out = *to;
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      append_hex(byte, &out);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

std::string url_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
#ifdef _WIN32
    if (c == '\\') c = '/';
#endif
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      append_hex(byte, &out, true);
    }
  }
  return out;
}

std::string path_of_url(std::string_view url) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && digit(url[i + 1]) >= 0 && digit(url[i + 2]) >= 0) {
      out += static_cast<char>(digit(url[i + 1]) * 16 + digit(url[i + 2]));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

namespace {

// The JSON text of a map, read a piece at a time, far enough for its
// sources: strings, and the few tokens around them.
class JsonText {
 public:
  explicit JsonText(const ReadBytes& read) : read_(read) {}
  // The next byte that is not blank; 0 at the end or on a failure.
  char next() {
    for (;;) {
      if (at_ == text_.size() && !more()) return 0;
      const char c = text_[at_++];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
    }
  }
  // A string whose opening quote was just taken.
  bool string(std::string* out) {
    out->clear();
    for (;;) {
      if (at_ == text_.size() && !more()) return false;
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ == text_.size() && !more()) return false;
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          *out += '\n';
          break;
        case 't':
          *out += '\t';
          break;
        case 'r':
          *out += '\r';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'u': {
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            if (at_ == text_.size() && !more()) return false;
            const char h = text_[at_++];
            const int v = h >= '0' && h <= '9'                     ? h - '0'
                          : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10
                                                                   : -1;
            if (v < 0) return false;
            code = code * 16 + static_cast<unsigned>(v);
          }
          // Paths of the tool's own are bytes: only escapes of single
          // bytes come back; anything else is not a map of ours to read.
          if (code > 0xff) return false;
          *out += static_cast<char>(code);
          break;
        }
        default:
          *out += e;  // \" \\ \/
      }
    }
  }

 private:
  bool more() {
    // Bounded: a map whose sources do not end within this much is given up.
    if (text_.size() >= size_t{64} << 20) return false;
    char buf[64 * 1024];
    size_t got = 0;
    std::string ignored;
    if (!read_(buf, sizeof buf, &got, &ignored) || got == 0) return false;
    text_.erase(0, at_);
    at_ = 0;
    text_.append(buf, got);
    return true;
  }

  const ReadBytes& read_;
  std::string text_;
  size_t at_ = 0;
};

}  // namespace

bool read_map_sources(const ReadBytes& read, std::string* file, std::vector<std::string>* sources) {
  JsonText json(read);
  if (json.next() != '{') return false;
  bool have_file = false;
  std::string key, value;
  for (char c = json.next(); c == '"'; c = json.next()) {
    if (!json.string(&key) || json.next() != ':') return false;
    char v = json.next();
    if (key == "sources") {
      if (v != '[') return false;
      sources->clear();
      for (v = json.next(); v == '"'; v = json.next()) {
        if (!json.string(&value)) return false;
        sources->push_back(value);
        if ((v = json.next()) != ',') break;
      }
      return v == ']' && have_file;
    }
    // Only plain fields come before the sources in a map of ours.
    if (v == '"') {
      if (!json.string(&value)) return false;
      if (key == "file") {
        *file = value;
        have_file = true;
      }
      v = json.next();
    } else {
      while (v != ',' && v != '}' && v != 0) {
        if (v == '[' || v == '{' || v == '"') return false;
        v = json.next();
      }
    }
    if (v != ',') return false;
  }
  return false;
}

std::string relative_path(const std::string& from, const std::string& to) {
  const std::vector<std::string> a = parts_of(from), b = parts_of(to);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < a.size(); ++i) out += "../";
  for (size_t i = common; i < b.size(); ++i) {
    out += b[i];
    if (i + 1 < b.size()) out += '/';
  }
  return out;
}

ScriptUrls::ScriptUrls(const std::string& cwd, const std::string& map_folder) : cwd_(cwd) {
  if (cwd_.empty()) return;
  cwd_ = normalize_path(cwd_);
  folder_ = absolute(map_folder.empty() ? "." : map_folder);
  const std::vector<std::string> here = parts_of(cwd_), there = parts_of(folder_);
  below_cwd_ = there.size() >= here.size() && std::equal(here.begin(), here.end(), there.begin());
  if (below_cwd_)
    below_.assign(there.begin() + static_cast<std::ptrdiff_t>(here.size()), there.end());
  else
    climb_ = relative_path(folder_, cwd_) + "/";
}

std::string ScriptUrls::absolute(const std::string& path) const {
  return normalize_path(is_absolute(path) ? path : cwd_ + "/" + path);
}

std::string ScriptUrls::operator()(const std::string& spelled) const {
  if (cwd_.empty()) return url_path(spelled);
  // A plain relative spelling is the starting folder's parts and its own:
  // only its own can meet the map's folder's, and only where that folder
  // lies below the starting one.
  if (!is_plain_relative(spelled)) return url_path(relative_path(folder_, absolute(spelled)));
  if (!below_cwd_) return url_path(climb_ + spelled);
  size_t common = 0, at = 0;
  // The script's last part is a file: no folder of the map's can be it.
  for (size_t end; common < below_.size() && (end = spelled.find('/', at)) != std::string::npos;
       at = end + 1, ++common) {
    if (spelled.compare(at, end - at, below_[common]) != 0) break;
  }
  std::string way;
  for (size_t i = common; i < below_.size(); ++i) way += "../";
  way.append(spelled, at);
  return url_path(way);
}

bool write_source_map(const std::string& file, size_t sources,
                      const std::function<std::string(size_t)>& source,
                      const std::function<bool(MapSection*)>& next, const WriteText& write,
                      std::string* err) {
  std::string text = "{\"version\":3,\"file\":";
  append_json_string(file, &text);
  text += ",\"sources\":[";
  for (size_t i = 0; i < sources; ++i) {
    if (i > 0) text += ',';
    append_json_string(source(i), &text);
    if (text.size() >= size_t{64} * 1024) {
      if (!write(text, err)) return false;
      text.clear();
    }
  }
  text += "],\"names\":[],\"mappings\":\"";
  // Each segment's fields but the column count from the segment before.
  int64_t last_source = 0, last_line = 0;
  uint64_t groups = 0;  // lines of the bundle passed, by ';'
  MapSection s;
  while (next(&s)) {
    const int64_t number = static_cast<int64_t>(s.source);
    if (s.begin >= s.end) continue;
    // The section's first line, from wherever the last segment left off.
    text.append(s.begin - 1 - groups, ';');
    const int64_t original = static_cast<int64_t>(s.begin - s.first_line);
    text += 'A';  // column 0
    append_vlq(number - last_source, &text);
    append_vlq(original - last_line, &text);
    text += 'A';  // original column 0
    // Each line after it: the next bundle line, the same source, its next
    // line, "AACA".
    const std::string& run = same_source_lines();
    for (uint64_t more = s.end - s.begin - 1; more > 0;) {
      const size_t now = static_cast<size_t>(std::min<uint64_t>(more, run.size() / 5));
      const size_t at = text.size();
      text.resize(at + now * 5);
      std::memcpy(text.data() + at, run.data(), now * 5);
      more -= now;
    }
    groups = s.end - 2;
    last_source = number;
    last_line = original + static_cast<int64_t>(s.end - s.begin - 1);
    if (text.size() >= size_t{64} * 1024) {
      if (!write(text, err)) return false;
      text.clear();
    }
  }
  text += "\"}\n";
  return write(text, err);
}

bool write_source_map(const BundleIndex& index, const std::string& file,
                      const std::function<std::string(const std::string&)>& source,
                      const WriteText& write, std::string* err) {
  // Sources in the order the bundle first names them, each once.
  std::map<std::string, size_t> numbers;
  std::vector<const std::string*> order;
  for (const BundleSection& s : index.sections)
    if (numbers.emplace(s.path, order.size()).second) order.push_back(&s.path);
  size_t next = 0;
  return write_source_map(
      file, order.size(), [&](size_t i) { return source(*order[i]); },
      [&](MapSection* out) {
        if (next == index.sections.size()) return false;
        const BundleSection& s = index.sections[next++];
        *out = {static_cast<uint32_t>(numbers[s.path]), s.first_line, s.script_begin(),
                s.script_end()};
        return true;
      },
      write, err);
}
