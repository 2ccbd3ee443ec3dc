#include "replace_rule.h"

Replace choose_replace(const ReplaceFacts& facts) {
  // A file that does not exist yet has nothing to lose; it can only be made
  // by rename, and the caller has a temporary file beside it or fails.
  if (!facts.target_exists) return Replace::kSwap;
  if (facts.temp_beside && facts.metadata_kept && facts.single_link) return Replace::kSwap;
  return Replace::kInPlace;
}
