// What a bundling run does with the files it produces; one setting, taken
// from the command line and carried unchanged down to each output.
#ifndef LUA_BUNDLE_RUN_MODE_H_
#define LUA_BUNDLE_RUN_MODE_H_

enum class Mode {
  kWrite,          // write every output anew
  kKeepUnchanged,  // leave an output whose new bytes equal its current ones untouched
  kCheck,          // compare only; write nothing
};

#endif  // LUA_BUNDLE_RUN_MODE_H_
