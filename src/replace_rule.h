// When a new bundle may take the old one's place, and when its bytes must go
// into the old file instead. A new file takes the old one's place (atomically,
// by rename) only when it can be made the same file in every respect a user
// sees: otherwise an owner, a group, an ACL or a second hard link would be
// lost with the old file. This is the rule careful editors save by.
#ifndef LUA_BUNDLE_REPLACE_RULE_H_
#define LUA_BUNDLE_REPLACE_RULE_H_

struct ReplaceFacts {
  bool target_exists = false;
  bool temp_beside = false;    // a temporary file could be made in the target's folder
  bool metadata_kept = false;  // owner, group and extended attributes copied onto it
  bool single_link = false;    // the target has no other hard link
};

enum class Replace {
  kSwap,     // the temporary file is renamed over the target
  kInPlace,  // the target is rewritten with the new bytes at commit
};

Replace choose_replace(const ReplaceFacts& facts);

#endif  // LUA_BUNDLE_REPLACE_RULE_H_
