/*
 * Passes the text a DepfileWriter makes on to the output stream, and puts the depfile's path
 * before any error from either. A successful open must come before add and finish, which use the
 * writer it creates.
 */
#include "depfile_sink.h"

DepfileSink::DepfileSink(FileSystem& fs, const std::string& path) : path_(path), stream_(fs, "") {}

bool DepfileSink::open(Mode mode, const std::vector<std::string>& targets, const std::string& list,
                       std::string* warning, std::string* err) {
  for (const std::string& path : targets) {
    const std::string why = refusal(path);
    if (why.empty()) continue;
    *err = "--depfile: \"" + path + "\": ";
    err->append(why);
    return false;
  }
  if (!stream_.open(path_, mode, err, warning)) {
    *err = path_ + ": " + *err;
    return false;
  }
  // The lambda holds this, so the sink must not move once opened.
  writer_ = std::make_unique<DepfileWriter>(
      [this](std::string_view text, std::string* e) { return stream_.write(text, e); });
  if (writer_->start(targets, err) && writer_->add(list, err)) return true;
  *err = path_ + ": " + *err;
  return false;
}

bool DepfileSink::add(const std::string* editions, std::string* err) {
  if (writer_->add_editions(editions, err)) return true;
  *err = path_ + ": " + *err;
  return false;
}

// Ends the text only: stream_ is not closed here.
bool DepfileSink::finish(std::string* err) {
  if (writer_->finish(err)) return true;
  *err = path_ + ": " + *err;
  return false;
}
