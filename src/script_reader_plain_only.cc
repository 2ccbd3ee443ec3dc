// Builds without io_uring read every script plainly.
#include "script_reader.h"

std::unique_ptr<ScriptReader> ScriptReader::create(FileSystem& fs) { return make_plain_reader(fs); }
