// How one invocation ended; main turns it into the exit status.
#ifndef LUA_BUNDLE_OUTCOME_H_
#define LUA_BUNDLE_OUTCOME_H_

enum class Outcome {
  kDone,     // status 0
  kFailed,   // status 1: the run failed, a bundle is stale, a line maps to no script
  kTrouble,  // status 2: a usage error, or trouble while checking or locating
};

inline int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kFailed:
      return 1;
    case Outcome::kTrouble:
      break;
  }
  return 2;
}

#endif  // LUA_BUNDLE_OUTCOME_H_
