#include "declared_inputs.h"

#include <string_view>

#include "file_load.h"
#include "paths.h"

bool DeclaredInputs::load(FileSystem& fs, const std::string& path, std::string* err) {
  FileBuffer text;
  if (!load_whole_file(fs, path, &text, err)) {
    *err = "--inputs \"" + path + "\": " + *err;
    return false;
  }
  loaded_ = true;
  const std::string_view all(text.data.get(), text.size);
  for (size_t at = 0, end = 0; at < all.size(); at = end + 1) {
    end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string declared(line);
    paths_.add(is_normal(declared) ? declared : normalize_path(declared));
  }
  return true;
}
