// The bundle read as the one Lua chunk it is, for what breaks it though
// every script loads alone: a top-level `return` before the last script
// (--wrap=none and --wrap=do); more than 200 locals at once in the main
// function, and one top-level label in two scripts (--wrap=none). The
// scripts come in pieces of any size, as the tool streams them, and the
// answers do not depend on the sizes; what is carried between pieces is
// bounded (kMaxDepth open blocks, kMaxLabelBytes of a name), but for the
// set of the distinct top-level labels seen, so no script is held whole.
#ifndef LUA_BUNDLE_CHUNK_LINT_H_
#define LUA_BUNDLE_CHUNK_LINT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lua_lines.h"

struct ChunkWarning {
  enum class Kind {
    kReturnStopsLoad,  // --wrap=none: code after the return does not compile
    kReturnEndsRun,    // --wrap=do: the bundle loads, and stops there when run
    kLocals,           // the main function's 201st local
    kLabel,            // a label an earlier script has at its top
  };
  Kind kind = Kind::kLocals;
  std::string path;  // the script, as start() was given it
  size_t line = 0;   // of the script, from 1, as Lua counts lines
  // kLabel: the label's name, "..." after its first bytes if very long;
  // whether this one is inside a block (Lua 5.4 refuses it, LuaJIT not).
  std::string label;
  bool nested = false;
  // kLabel: where the earlier script has it. kReturn*: the first code
  // after the return, where Lua stops loading with "'<eof>' expected" in
  // --wrap=none and the code that never runs in --wrap=do.
  std::string other_path;
  size_t other_line = 0;
};

class ChunkLint {
 public:
  enum class Mode { kNone, kDo };

  // Whose limits: Lua 5.4's, the stricter, or LuaJIT 2.1's, which counts
  // three hidden locals for a generic for where Lua 5.4 counts four, and
  // refuses a label again only in the same block.
  enum class Count { kLua54, kLuaJit };

  explicit ChunkLint(Mode mode, Count count = Count::kLua54) : mode_(mode), count_(count) {}

  // One section: start(), its script's bytes through feed() in pieces of
  // any size, end().
  void start(std::string_view path);
  void feed(const char* data, size_t n);
  void end();

  // After the last section: the warnings in bundle order. The last script
  // with code may return.
  std::vector<ChunkWarning> finish();

  // Warnings past the first kMaxWarnings, counted and not kept.
  size_t left_off() const { return left_off_; }

  static constexpr size_t kMaxLocals = 200;      // Lua's, and LuaJIT's
  static constexpr size_t kMaxWarnings = 1000;   // kept in memory
  static constexpr size_t kMaxDepth = 1000;      // Lua refuses far fewer
  static constexpr size_t kMaxLabelBytes = 256;  // kept of a label's name

 private:
  // Where the lexer stopped at the end of a piece.
  enum class Lex : uint8_t {
    kCode,          // between tokens
    kName,          // in a name
    kMinus,         // after a '-'
    kDashes,        // after "--": a comment of a kind not known yet
    kShortComment,  // in a comment that ends with the line
    kBracket,       // after '[' (or "--[") and eq_ '='s
    kLong,          // in a long string or comment of level_
    kLongClose,     // after ']' and eq_ '='s in one
    kString,        // in a short string quoted by quote_
    kEscape,        // after its backslash
    kColon,         // after a ':'
  };
  enum class Tok : uint8_t {
    kName,
    kOther,
    kAssign,
    kComma,
    kLess,
    kGreater,
    kLabelMark,  // "::"
    kIn,
    // The keywords skim() looks for, in the order of kKeywords.
    kDo,
    kElse,
    kElseif,
    kEnd,
    kFor,
    kFunction,
    kIf,
    kLocal,
    kRepeat,
    kReturn,
    kUntil,
  };
  // What the token after a `local`, `for` or "::" is read as.
  enum class Expect : uint8_t {
    kAny,
    kLocal,          // after `local`: `function`, or the first name
    kLocalName,      // after ','
    kLocalAfter,     // after a name: '<', ',' or the end of the names
    kAttrib,         // after '<'
    kAttribEnd,      // after its name
    kLocalFunction,  // after `local function`
    kForName,        // after `for`
    kForAfter,       // after its first name: '=', ',' or `in`
    kForNextName,    // after ','
    kForNextAfter,   // after a further name
    kLabel,          // after "::"
    kLabelEnd,       // after its name
  };
  enum class Block : uint8_t { kFunction, kBlock, kForHead, kRepeat, kIf };
  struct Open {
    Block kind;
    size_t locals;  // declared in it, in the main function
  };
  struct LabelPlace {
    size_t section;
    size_t path;  // in label_paths_
    size_t line;
  };

  const char* code(const char* p, const char* e);
  const char* skim(const char* p, const char* e);
  struct Step {
    const char* at;    // where to go on
    bool leave;        // in code()
    unsigned in_name;  // whether the byte before `at` is a name's
  };
  Step look_at(const char* p, const char* e);
  const char* name_rest(const char* p, const char* e);
  const char* short_comment(const char* p, const char* e);
  static const char* line_end(const char* p, const char* e);
  static const char* string_end(const char* p, const char* e, char quote);
  const char* bracket(const char* p, const char* e);
  const char* long_body(const char* p, const char* e);
  const char* long_close(const char* p, const char* e);
  const char* string_body(const char* p, const char* e);

  void name(const char* head, size_t size, uint64_t hash, const char* at);
  void token(Tok t, const char* at);
  bool declaration(Tok t, const char* at);
  void declare(size_t count, const char* at);
  void declare_at(size_t count, size_t line);
  void label();
  void push(Block kind);
  void pop();
  void add(size_t section, ChunkWarning w);
  static Tok keyword(const char* s, size_t n);
  static Tok punct(char c);
  // Whether a plain token changes nothing: the section has had its first,
  // and no declaration is being read.
  bool quiet() const { return seen_token_ && expect_ == Expect::kAny; }

  size_t line_at(const char* at);

  Mode mode_;
  Count count_;

  // The lexer, within the current script.
  Lex lex_ = Lex::kCode;
  char quote_ = 0;
  bool comment_ = false;  // the bracket or long run is a comment's
  size_t eq_ = 0, level_ = 0;
  bool in_name_ = false;  // skim() stopped in a name
  std::string name_;      // a name split between pieces: its first bytes
  size_t name_size_ = 0;
  uint64_t name_hash_ = 0;

  // Lines: lines_ has counted up to counted_, in the current piece.
  LuaLines lines_;
  const char* counted_ = nullptr;

  // The reader of statements.
  Expect expect_ = Expect::kAny;
  std::vector<Open> open_;
  size_t functions_ = 0;   // of open_
  bool too_deep_ = false;  // open_ full: the script is left alone
  size_t for_line_ = 0, label_line_ = 0;
  const char* label_head_ = nullptr;  // the label's name as name() saw it
  size_t label_size_ = 0;
  uint64_t label_hash_ = 0;

  // The bundle.
  std::string path_;
  size_t section_ = 0;
  bool seen_token_ = false;
  size_t locals_ = 0;  // active in the main function
  bool locals_said_ = false;
  std::optional<ChunkWarning> script_return_;   // this script's first top-level return
  std::optional<ChunkWarning> pending_return_;  // an earlier one, if no code came since
  size_t pending_section_ = 0;
  std::unordered_map<std::string, LabelPlace> labels_;
  std::vector<std::string> label_paths_;
  bool path_has_labels_ = false;
  std::vector<std::pair<size_t, ChunkWarning>> warnings_;  // with their sections
  size_t left_off_ = 0;
};

// A warning as the tool prints it, "PATH:LINE: what to do", with `spell`
// giving each path as messages spell it.
std::string chunk_warning_text(const ChunkWarning& w,
                               const std::function<std::string(const std::string&)>& spell);

#endif  // LUA_BUNDLE_CHUNK_LINT_H_
