#include "source_map.h"

#include <map>
#include <vector>

#include "hex.h"

namespace {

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

std::string json_string(std::string_view text) {
  std::string out = "\"";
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
  return out + "\"";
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

bool write_source_map(const BundleIndex& index, const std::string& file,
                      const std::function<std::string(const std::string&)>& source,
                      const WriteText& write, std::string* err) {
  // Sources in the order the bundle first names them, each once.
  std::map<std::string, size_t> numbers;
  std::vector<const std::string*> order;
  for (const BundleSection& s : index.sections)
    if (numbers.emplace(s.path, order.size()).second) order.push_back(&s.path);
  std::string text = "{\"version\":3,\"file\":" + json_string(file) + ",\"sources\":[";
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) text += ',';
    text += json_string(source(*order[i]));
  }
  text += "],\"names\":[],\"mappings\":\"";
  // Each segment's fields but the column count from the segment before.
  int64_t last_source = 0, last_line = 0;
  uint64_t groups = 0;  // lines of the bundle passed, by ';'
  for (const BundleSection& s : index.sections) {
    const int64_t number = static_cast<int64_t>(numbers[s.path]);
    for (uint64_t line = s.script_begin(); line < s.script_end(); ++line) {
      text.append(line - 1 - groups, ';');
      groups = line - 1;
      const int64_t original = static_cast<int64_t>(line - s.first_line);
      text += 'A';  // column 0
      append_vlq(number - last_source, &text);
      append_vlq(original - last_line, &text);
      text += 'A';  // original column 0
      last_source = number;
      last_line = original;
    }
    if (text.size() >= size_t{64} * 1024) {
      if (!write(text, err)) return false;
      text.clear();
    }
  }
  text += "\"}\n";
  return write(text, err);
}
