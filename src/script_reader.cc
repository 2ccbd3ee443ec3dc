/*
 * Sends each call to one of two readers: ahead_ while it is set, plain_ otherwise. Only plan()
 * changes that choice, so a script's open, read and close reach the same reader. Each path of a
 * plan is then opened or skipped, in order.
 */
#include "script_reader.h"

#include "editions.h"
#include "script_reader_ahead.h"

ScriptReader::ScriptReader(FileSystem& fs, ReadAhead ahead) : fs_(fs), how_(ahead), plain_(fs) {}

ScriptReader::~ScriptReader() = default;

size_t ScriptReader::batch_size() const {
  return ahead_ != nullptr ? AheadReader::kScripts : kEditionCount;
}

void ScriptReader::plan(const std::vector<std::string>& paths) {
  planned_ += paths.size();
  // A reader that refused still serves out its own plan; dropping it here closes the handles it
  // holds.
  if (ahead_ != nullptr && ahead_->refused()) {
    ahead_.reset();
    refused_ = true;
  }
  // planned_ already counts this plan, so the one that passes kPlainScripts is itself read ahead.
  const bool long_enough =
      how_ == ReadAhead::kAlways || (how_ == ReadAhead::kWhenLong && planned_ > kPlainScripts);
  if (ahead_ == nullptr && !refused_ && long_enough) {
    std::unique_ptr<IoRing> ring = fs_.ring();
    if (ring != nullptr)
      ahead_ = std::make_unique<AheadReader>(fs_, std::move(ring), plain_);
    else
      refused_ = true;
  }
  if (ahead_ != nullptr) {
    ahead_->plan(paths);
    return;
  }
  paths_ = &paths;
  next_ = 0;
}

bool ScriptReader::open(FileInfo* info, std::string* err) {
  if (ahead_ != nullptr) return ahead_->open(info, err);
  return plain_.open((*paths_)[next_++], info, err);
}

void ScriptReader::skip() {
  if (ahead_ != nullptr)
    ahead_->skip();
  else
    ++next_;
}

bool ScriptReader::read(char* buf, size_t n, size_t* got, std::string* err) {
  if (ahead_ != nullptr) return ahead_->read(buf, n, got, err);
  return plain_.read(buf, n, got, err);
}

bool ScriptReader::close(std::string* err) {
  if (ahead_ != nullptr) return ahead_->close(err);
  return plain_.close(err);
}
