/*
 * Gives the build without read-ahead its start(), which returns null.
 */
#include "read_ahead.h"

std::unique_ptr<ReadAhead> ReadAhead::start() { return nullptr; }
