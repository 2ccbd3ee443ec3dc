// --locate BUNDLE:LINE: the script line behind a line of a bundle, from
// the bundle alone (frame_reader.h).
#ifndef LUA_BUNDLE_LOCATE_H_
#define LUA_BUNDLE_LOCATE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_reader.h"
#include "outcome.h"

// "BUNDLE:LINE" taken apart; false when it is not of that form.
bool parse_place(const std::string& place, std::string* bundle, uint64_t* line);

// --locate BUNDLE:LINE: prints the script's place, or says what the line
// is. Paths are printed as the folder the tool was started in spells them,
// which spells the working folder `prefix`.
Outcome locate_command(FileSystem& fs, const std::string& place, const std::string& prefix);

#endif  // LUA_BUNDLE_LOCATE_H_
