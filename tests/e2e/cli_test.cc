// The command line end to end: help and usage errors, -C and -o, --quiet,
// --check, --keep-unchanged and --depfile, each run in a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "project.h"
#include "run_tool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNames = {"a.lua", "b.lua", "c.lua"};

// Scripts a.lua, b.lua and c.lua in `dir`/`sub`, listed in that order.
struct Abc : Project {
  explicit Abc(const std::string& sub = "") : Project(sub) { scripts(kNames); }
};

// What tells a replaced file from one left alone.
std::string identity(const std::string& path) {
#ifdef _WIN32
  // Zero access asks for metadata alone, and sharing read, write and delete keeps this probe from
  // clashing with another open handle on the file.
  HANDLE h = CreateFileW(fs::path(path).wstring().c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A missing file gets an identity of its own, so a bundle that was deleted and then written
  // again compares as replaced.
  if (h == INVALID_HANDLE_VALUE) return "missing";
  BY_HANDLE_FILE_INFORMATION info = {};
  GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  // Index and time are both needed: a rename over the file changes the index, a write in place
  // changes the time.
  return std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow) + "@" +
         std::to_string(info.ftLastWriteTime.dwHighDateTime) + "." +
         std::to_string(info.ftLastWriteTime.dwLowDateTime);
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  // The nanoseconds tell apart two writes within the same second, which quick runs in a test
  // easily produce.
  return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
#endif
}

// Each command line is run in a project that could be bundled, so a tool that carried on after
// printing help or an error would leave bundles behind and fail the snapshot comparison.
TEST(CliTest, HelpVersionAndUsageErrorsTouchNothing) {
  const std::string try_help = "Try 'lua_bundle --help' for more information.\n";
  // Long options may be shortened while the prefix is unique: '--he' and '--vers' work, but '--d'
  // fits both --directory and --depfile and is refused. The '-h' case shows that help does not cut
  // parsing short, as the bad option after it still gives status 2.
  const struct {
    std::vector<std::string> args;
    int status;
    // Both streams are compared in full, so help and version text must leave standard error empty
    // and usage errors must leave standard output empty.
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, usage_text(), ""},
      {{"--he"}, 0, usage_text(), ""},
      {{"-h", "--bogus-after-help-is-still-an-error"},
       2,
       "",
       "lua_bundle: unrecognized option '--bogus-after-help-is-still-an-error'\n" + try_help},
      {{"--version"}, 0, version_text(), ""},
      {{"--vers"}, 0, version_text(), ""},
      {{"--verison"}, 2, "", "lua_bundle: unrecognized option '--verison'\n" + try_help},
      {{"all"}, 2, "", "lua_bundle: extra operand 'all'\n" + try_help},
      {{"-q", "-C"}, 2, "", "lua_bundle: option requires an argument -- 'C'\n" + try_help},
      {{"--depfile"}, 2, "", "lua_bundle: option '--depfile' requires an argument\n" + try_help},
      {{"--d", "x"},
       2,
       "",
       "lua_bundle: option '--d' is ambiguous; possibilities: '--directory' '--depfile'\n" +
           try_help},
      {{"--depfile=-"},
       2,
       "",
       "lua_bundle: --depfile: '-' would be standard output, which carries the echo\n" + try_help},
      {{"--check", "--locate", "all_test.lua:1"},
       2,
       "",
       "lua_bundle: cannot combine --locate and --check\n" + try_help},
      {{"--locate", "all_test.lua:1", "-o", "out"},
       2,
       "",
       "lua_bundle: cannot combine --locate and --output-dir\n" + try_help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Abc p;
    // The snapshot covers the whole temporary folder, so files dropped beside the project would
    // show as well.
    auto before = snapshot(p.dir.path());
    RunResult r = run(p.dir.path(), c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(p.dir.path()), before);
  }
}

// Stacks two folder options, checks that -o counts from where they lead, then covers --quiet and
// two folders that do not exist.
TEST(CliTest, DirectoriesStackAndOutputGoesWhereAsked) {
  Abc p("src/game");
  fs::create_directories(p.dir / "src/out");
  // The second folder option counts from the first, giving src/game, and -o counts from there:
  // src/game/../out is src/out.
  RunResult r = run(p.dir.path(), {"-C", "src", "--directory=game", "-o", "../out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The echo prints each listed name once, followed by a space, however many editions are read for
  // it.
  EXPECT_EQ(r.out, "a.lua \nb.lua \nc.lua \n");
  for (size_t i = 0; i < kEditionCount; ++i) {
    EXPECT_EQ(read_file(p.dir / "src/out/" + bundle_name(i)), p.bundle(i, kNames));
    // With -o given, the project folder itself must stay without bundles.
    EXPECT_FALSE(exists(p / bundle_name(i)));
  }

  // The same folders in one -C step; this run finds the bundles of the first one in place and must
  // still succeed.
  r = run(p.dir.path(), {"-q", "-C", "src/game", "-o", "../out"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "--quiet echoes nothing";

  // A folder that cannot be entered is a failed run with status 1, unlike the usage errors above,
  // which give 2.
  r = run(p.dir.path(), {"-C", "nowhere"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: nowhere: No such file or directory\n");
  // The output folder is not created on demand. The message names the first bundle that could not
  // be written and the folder it lacked.
  r = run(p.root, {"-o", "missing"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "lua_bundle: missing/all_test.lua: directory \"missing/\": No such file or directory\n");
}

// Each case changes a freshly bundled project; --check must name what is
// stale, and --keep-unchanged must then replace exactly the stale bundles.
TEST(CliTest, CheckAndKeepUnchanged) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture and work on nothing but the project
    // they are handed.
    void (*change)(const Abc&);
    // Status 0 means up to date, 1 means something is stale, and 2 means the comparison could not
    // be made, as when a script is missing.
    int check_status;
    std::string check_err;
    // In bundle_name order: all_test.lua, all_test.lua.eng, all_test.lua.eu. So {false, false,
    // true} expects a new .eu bundle and the other two untouched.
    std::vector<bool> replaced;  // per bundle, by --keep-unchanged
    // Differs from check_status: a missing script gives 2 under --check but 1 in a run that
    // writes.
    int keep_status;
  } cases[] = {
      {"fresh", [](const Abc&) {}, 0, "", {false, false, false}, 0},
      {"one edition edited",
       [](const Abc& p) { write_file(p.root + "/b.lua.eu", "print('new')\n"); },
       1,
       "lua_bundle: all_test.lua.eu: out of date from \"b.lua.eu\" (Lua/Lua.lua:3)\n",
       {false, false, true},
       0},
      {"a bundle deleted",
       [](const Abc& p) { fs::remove(p.root + "/all_test.lua.eng"); },
       1,
       "lua_bundle: all_test.lua.eng: out of date: No such file or directory\n",
       {false, true, false},
       0},
      {"a bundle with bytes added",
       [](const Abc& p) {
         // All the expected bytes still match and one more follows, so the message speaks of
         // length and blames no script.
         write_file(p.root + "/all_test.lua", read_file(p.root + "/all_test.lua") + "x");
       },
       1,
       "lua_bundle: all_test.lua: out of date: longer than a run makes it\n",
       {true, false, false},
       0},
      {"a bundle edited in its last section",
       [](const Abc& p) {
         std::string b = read_file(p.root + "/all_test.lua");
         b[b.size() - 12] = 'X';
         write_file(p.root + "/all_test.lua", b);
       },
       1,
       "lua_bundle: all_test.lua: out of date from \"c.lua\" (Lua/Lua.lua:4)\n",
       {true, false, false},
       0},
      {"list reordered",
       [](const Abc& p) {
         p.list_names({"a.lua", "c.lua", "b.lua"});
       },
       1,
       "lua_bundle: all_test.lua: out of date from \"c.lua\" (Lua/Lua.lua:3)\n"
       "lua_bundle: all_test.lua.eng: out of date from \"c.lua.eng\" (Lua/Lua.lua:3)\n"
       "lua_bundle: all_test.lua.eu: out of date from \"c.lua.eu\" (Lua/Lua.lua:3)\n",
       {true, true, true},
       0},
      {"a script missing",
       [](const Abc& p) { fs::remove(p.root + "/b.lua.eng"); },
       2,
       "lua_bundle: Lua/Lua.lua:3: \"b.lua.eng\": No such file or directory\n",
       {false, false, false},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Abc p;
    // Makes the bundles current, so whatever --check reports later comes from the change alone.
    ASSERT_EQ(run(p.root, {"-q"}).exit_code, 0);
    c.change(p);
    // Taken after the change, so that the comparison below shows what --check did and not what the
    // case did.
    auto before = snapshot(p.root);
    RunResult r = run(p.root, {"--check"});
    EXPECT_EQ(r.exit_code, c.check_status);
    // No -q was given, yet nothing is echoed: --check keeps standard output empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.check_err);
    EXPECT_EQ(snapshot(p.root), before) << "--check writes nothing";

    // Recorded after the change and just before the run, so a difference means this run replaced
    // the file. The deleted bundle is recorded as "missing" here.
    std::vector<std::string> ids;
    for (size_t i = 0; i < kEditionCount; ++i) ids.push_back(identity(p / bundle_name(i)));
    r = run(p.root, {"-q", "--keep-unchanged"});
    EXPECT_EQ(r.exit_code, c.keep_status) << r.err;
    // A failed run must leave every file as it was, the stale bundles included, and there is no
    // fresh state left to check.
    if (c.keep_status != 0) {
      EXPECT_EQ(snapshot(p.root), before);
      continue;
    }
    for (size_t i = 0; i < kEditionCount; ++i)
      EXPECT_EQ(identity(p / bundle_name(i)) != ids[i], c.replaced[i]) << bundle_name(i);
    // A new identity shows that a file was replaced, not that its content is right; this second
    // --check covers the content.
    EXPECT_EQ(run(p.root, {"--check"}).exit_code, 0) << "fresh after --keep-unchanged";
  }
}

// Compares the whole depfile text for names that need escaping and one listed twice, then follows
// the file through a start in another folder, a repeated run and a failed one.
TEST(CliTest, DepfileNamesEveryEditionReadOnceAsSeenFromTheStart) {
  Abc p("my game");
  // a.lua is listed twice but expected once, at its first place. '$' and '#' are special in a
  // makefile, as is the space in the folder name. b.lua and c.lua exist but are unlisted, so they
  // must not appear.
  p.list_names({"a.lua", "sub/cost$1.lua", "a.lua", "tag#2.lua"});
  for (const char* name : {"sub/cost$1.lua", "tag#2.lua"}) p.script(name);
  fs::create_directories(p.root + "/out");
  RunResult r = run(p.dir.path(), {"-q", "-C", "my game", "-o", "out", "--depfile", "out/b.d"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Builds the expected depfile for names that start with `at`, which must be escaped already.
  // With three names in three editions, nine prerequisites follow the list, and nine empty rules
  // follow those.
  auto deps = [](const std::string& at) {
    std::string prerequisites;
    for (const char* name : {"a.lua", "sub/cost$$1.lua", "tag\\#2.lua"})
      for (size_t i = 0; i < kEditionCount; ++i) prerequisites += " \\\n  " + at + name + suffix(i);
    // An empty rule for each script lets make carry on when that script has been deleted, instead
    // of stopping because it has no rule to make it.
    std::string rules;
    for (const char* name : {"a.lua", "sub/cost$$1.lua", "tag\\#2.lua"})
      for (size_t i = 0; i < kEditionCount; ++i) rules += "\n" + at + name + suffix(i) + ":\n";
    return at + "out/all_test.lua " + at + "out/all_test.lua.eng " + at +
           "out/all_test.lua.eu: " + at + "Lua/Lua.lua" + prerequisites + "\n" + rules;
  };
  EXPECT_EQ(read_file(p.root + "/out/b.d"), deps("my\\ game/"));

  // From an absolute folder, absolute paths.
  std::string absolute = fs::path(p.root).generic_string();
  r = run(p.dir.path(), {"-q", "-C", absolute, "-o", "out", "--depfile=out/b.d"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string spelled;
  // Spaces are the one thing escaped here; the rest of the temporary path is expected in the
  // depfile unchanged.
  for (char c : absolute) spelled += c == ' ' ? std::string("\\ ") : std::string(1, c);
  EXPECT_EQ(read_file(p.root + "/out/b.d"), deps(spelled + "/"));

  // Unchanged, it is left alone; a failed run leaves it as it was.
  const std::string id = identity(p.root + "/out/b.d");
  // Started inside the project, the tool spells the same files without a folder prefix. The text
  // differs, so --keep-unchanged has to replace the depfile.
  r = run(p.root, {"-q", "-o", "out", "--depfile=out/b.d", "--keep-unchanged"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(p.root + "/out/b.d"), deps(spelled + "/")) << "spelt from the new start";
  const std::string written = read_file(p.root + "/out/b.d");
  const std::string id2 = identity(p.root + "/out/b.d");
  EXPECT_NE(id2, id);
  // The same command again yields the same text, so this time the depfile must keep its identity.
  r = run(p.root, {"-q", "-o", "out", "--depfile=out/b.d", "--keep-unchanged"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(identity(p.root + "/out/b.d"), id2);
  // Without this edition the run fails, and the depfile must keep the text of the last run that
  // succeeded.
  fs::remove(p.root + "/a.lua.eu");
  r = run(p.root, {"-q", "-o", "out", "--depfile=out/b.d"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(p.root + "/out/b.d"), written);
}

// --inputs: a file the build did not declare is never read. Paths in the
// inputs file are spelt from the folder the tool was started in, as the
// depfile spells them; the file itself is found from the folder after -C.
TEST(CliTest, OnlyDeclaredInputsAreRead) {
  // The list comes first, and its line is 17 bytes long with the newline, so all.substr(17) in the
  // cases drops exactly the list and keeps the nine script editions.
  std::string all = "game/Lua/Lua.lua\n";
  for (const std::string& name : kNames)
    for (size_t i = 0; i < kEditionCount; ++i) all += "game/" + name + suffix(i) + "\n";
  // Paths are matched after tidying: './game//Lua/Lua.lua' stands for the list, and
  // 'x/../game/a.lua' counts although no folder x exists. It also repeats a.lua, which is
  // harmless. The left-out edition is cut from the start of its line to the start of the next.
  const struct {
    const char* what;
    std::string declared;
    int status;
    std::string err;
  } cases[] = {
      {"all declared", all, 0, ""},
      {"other spellings, CR LF, blank lines",
       "./game//Lua/Lua.lua\r\n\n" + all.substr(17) + "x/../game/a.lua\n", 0, ""},
      {"an edition left out",
       all.substr(0, all.find("game/b.lua.eng\n")) + all.substr(all.find("game/b.lua.eu\n")), 1,
       "lua_bundle: game/Lua/Lua.lua:3: \"b.lua.eng\": not among the declared inputs (--inputs)\n"},
      {"the list left out", all.substr(17), 1,
       "lua_bundle: game/Lua/Lua.lua: not among the declared inputs (--inputs)\n"},
      {"spelt from the -C folder instead", "Lua/Lua.lua\na.lua\n", 1,
       "lua_bundle: game/Lua/Lua.lua: not among the declared inputs (--inputs)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Abc p("game");
    // Bundles already in place let the failing cases show that these are left alone, not merely
    // that none were created.
    p.old_bundles();
    write_file(p.dir / "declared.txt", c.declared);
    const auto before = p.snapshot();
    // declared.txt lies beside game, so it takes '../' to reach it from the folder after -C, while
    // its lines start with 'game/'.
    RunResult r = run(p.dir.path(), {"-q", "-C", "game", "--inputs=../declared.txt"});
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0)
      EXPECT_EQ(read_file(p / "all_test.lua"), p.bundle(0, kNames));
    else
      EXPECT_EQ(p.snapshot(), before);
  }
  // Absolute paths match the files they name, declared or spelt so.
  {
    Abc p("game");
    std::string absolute;
    // Takes `all` apart at each newline and puts the temporary folder before every path; the loop
    // ends when no newline is left.
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      absolute += p.dir.path() + "/" + all.substr(at, end - at) + "\n";
    write_file(p.dir / "absolute.txt", absolute);
    RunResult r = run(p.dir.path(), {"-q", "-C", "game", "--inputs=../absolute.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    write_file(p.dir / "relative.txt", all);
    // The other way round: the -C folder is absolute and the declared paths are relative, and the
    // two must still meet.
    r = run(p.dir.path(),
            {"-q", "-C", p.dir.path() + "/game", "--inputs=" + p.dir.path() + "/relative.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(p / "all_test.lua"), p.bundle(0, kNames));
  }
  Abc p("game");
  // Without '../' the name is looked up inside game, which is why the message says game/none.txt.
  RunResult r = run(p.dir.path(), {"-q", "-C", "game", "--inputs=none.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: --inputs \"game/none.txt\": No such file or directory\n");
}

// A name the depfile could not carry fails the run only when a depfile is
// asked for; the message names the list line, the name and the byte.
TEST(CliTest, NameTheDepfileCannotCarryIsRefusedOnlyWithADepfile) {
  Abc p;
  p.script("player's.lua");
  p.list_names({"a.lua", "player's.lua"});
  const auto before = p.snapshot();
  RunResult r = run(p.root, {"--depfile=bundles.d"});
  EXPECT_EQ(r.exit_code, 1);
  // Both names are echoed, so the refusal comes when the name is reached in the list and not
  // before the run starts.
  EXPECT_EQ(r.out, "a.lua \nplayer's.lua \n");
  EXPECT_EQ(r.err,
            "lua_bundle: Lua/Lua.lua:3: \"player's.lua\": a ' cannot be written in a depfile that "
            "ninja reads\n");
  EXPECT_EQ(p.snapshot(), before);
  // The same project without a depfile is bundled normally, quote and all.
  r = run(p.root, {"-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;

  // A -C folder the depfile cannot name fails before anything is read.
  Abc q("it's");
  const auto before_q = q.snapshot();
  // Here the quote is in the folder, so even the path of the list cannot be written, though the
  // script names are plain.
  r = run(q.dir.path(), {"-C", "it's", "--depfile=bundles.d"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "lua_bundle: --depfile: \"it's/Lua/Lua.lua\": a ' cannot be written in a depfile that "
            "ninja reads\n");
  EXPECT_EQ(q.snapshot(), before_q);
}

// Under -C, messages name paths as the folder the tool was started in spells
// them, so an editor there can jump to them; the quoted name stays as listed.
TEST(CliTest, MessagesSpellPathsFromTheStartingFolder) {
  // Each message must carry the tidied path: './proj/' from the command line shows as 'proj/', and
  // 'out/./x' as 'proj/out/x'. A project without names is merely a warning, with status 0.
  const struct {
    const char* what;
    void (*change)(const Abc&);
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"a missing edition",
       [](const Abc& p) { fs::remove(p / "b.lua.eng"); },
       {"-q"},
       1,
       "lua_bundle: proj/Lua/Lua.lua:3: \"b.lua.eng\": No such file or directory\n"},
      {"a missing -o folder",
       [](const Abc&) {},
       {"-q", "-o", "out/./x"},
       1,
       "lua_bundle: proj/out/x/all_test.lua: directory \"proj/out/x/\": No such file or "
       "directory\n"},
      {"a stale bundle",
       [](const Abc& p) { write_file(p / "c.lua.eu", "new\n"); },
       {"--check"},
       1,
       "lua_bundle: proj/all_test.lua.eu: out of date from \"c.lua.eu\" (proj/Lua/Lua.lua:4)\n"},
      {"no names",
       [](const Abc& p) { p.list("return {}\n"); },
       {"-q"},
       0,
       "lua_bundle: warning: proj/Lua/Lua.lua: no names found\n"},
      {"a missing folder after -C",
       [](const Abc&) {},
       {"-C", "nowhere"},
       1,
       "lua_bundle: proj/nowhere: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Abc p("proj");
    // Bundles first, so the --check case finds one stale bundle and not three missing ones.
    ASSERT_EQ(run(p.dir.path(), {"-q", "-C", "proj"}).exit_code, 0);
    c.change(p);
    std::vector<std::string> args = {"-C", "./proj/"};
    // The arguments of the case follow the first -C, so its own '-C nowhere' stacks on top and
    // becomes proj/nowhere.
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(p.dir.path(), args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// --locate looks for the bundle after -C, and names the script as the
// starting folder spells it.
TEST(CliTest, LocateHonoursDirectories) {
  Abc p("proj");
  ASSERT_EQ(run(p.dir.path(), {"-q", "-C", "proj"}).exit_code, 0);
  RunResult r = run(p.dir.path(), {"-C", "proj", "--locate", "all_test.lua.eng:10"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "proj/b.lua.eng:1\n");
  r = run(p.dir.path(), {"-C", "proj", "--locate", "all_test.lua:2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: proj/all_test.lua:2: a blank frame line of \"a.lua\"\n");
#ifndef _WIN32  // standard input is fed on POSIX systems only
  RunOptions filter;
  // With '-' the tool works as a filter: it rewrites the bundle position inside the text,
  // all_test.lua:3 to proj/a.lua:1, and passes the rest of the line through.
  filter.args = {"-C", "proj", "--locate", "-"};
  filter.stdin_text = "lua5.4: all_test.lua:3: boom\n";
  r = run_tool(p.dir.path(), filter);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "lua5.4: proj/a.lua:1: boom\n");
#endif
}

// Run from a folder below the project, the message says where the list is;
// the tool itself looks nowhere else.
TEST(CliTest, MissingListNamesTheFolderAboveThatHoldsOne) {
  Abc p;
  fs::create_directories(p / "src/deep");
  const auto before = p.snapshot();
  // Ends just before the folder to give to -C, which differs with the place the tool is started
  // in: '..' from src and '../..' from src/deep.
  const std::string hint = " (run it in the folder that holds Lua/, or use -C ";
  RunResult r = run(p / "src", {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: Lua/Lua.lua: No such file or directory" + hint + "..)\n");
  r = run(p / "src/deep", {"-q"});
  EXPECT_EQ(r.err, "lua_bundle: Lua/Lua.lua: No such file or directory" + hint + "../..)\n");
  // The suggestion counts from the starting folder, not from the one after -C, so here it is '.'.
  r = run(p.root, {"-C", "src/deep"});
  EXPECT_EQ(r.err, "lua_bundle: src/deep/Lua/Lua.lua: No such file or directory" + hint + ".)\n");
  // Without a list there is nothing to compare, so --check gives 2 and not the 1 that means stale.
  r = run(p.root, {"-C", "src/deep", "--check"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(p.snapshot(), before);
}

// --check with a build's own command line: the depfile is compared too.
TEST(CliTest, CheckComparesTheDepfileToo) {
  Abc p;
  ASSERT_EQ(run(p.root, {"-q", "--depfile=b.d"}).exit_code, 0);
  // --check may be appended to a command line that has --keep-unchanged, so a build's options can
  // be used as they are.
  RunResult r = run(p.root, {"-q", "--keep-unchanged", "--depfile=b.d", "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One extra newline is enough to make the depfile stale, while the bundles remain current and go
  // unmentioned.
  write_file(p / "b.d", read_file(p / "b.d") + "\n");
  r = run(p.root, {"-q", "--depfile=b.d", "--check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lua_bundle: b.d: out of date\n");
  // For a missing depfile the message adds the system's reason, as it does for a missing bundle.
  fs::remove(p / "b.d");
  r = run(p.root, {"--depfile=b.d", "--check"});
  EXPECT_EQ(r.err, "lua_bundle: b.d: out of date: No such file or directory\n");
}

// Source maps go with their bundles: staged and put in place together,
// left alone when unchanged, compared under --check, named in the depfile.
TEST(CliTest, SourceMapsGoWithTheirBundles) {
  Abc p;
  RunResult r = run(p.root, {"-q", "--source-map", "--depfile=b.d"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (size_t i = 0; i < kEditionCount; ++i) EXPECT_TRUE(exists(p / (bundle_name(i) + ".map")));
  // Searching backwards from position 0 can match only at the very start, so this tests how the
  // depfile begins: the bundles as targets, then their maps, then the list.
  EXPECT_EQ(read_file(p / "b.d").rfind("all_test.lua all_test.lua.eng all_test.lua.eu "
                                       "all_test.lua.map all_test.lua.eng.map all_test.lua.eu.map: "
                                       "Lua/Lua.lua",
                                       0),
            0u);
  EXPECT_EQ(read_file(p / "all_test.lua.map"),
            "{\"version\":3,\"file\":\"all_test.lua\",\"sources\":[\"a.lua\",\"b.lua\",\"c.lua\"],"
            "\"names\":[],\"mappings\":\";;AAAA;;;;;;;ACAA;;;;;;;ACAA\"}\n");
  const std::string id = identity(p / "all_test.lua.eng.map");
  r = run(p.root, {"-q", "--source-map", "--keep-unchanged"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(identity(p / "all_test.lua.eng.map"), id) << "an unchanged map is left alone";
  EXPECT_EQ(run(p.root, {"--source-map", "--check"}).exit_code, 0);
  // A second line changes the map as well as the bundle, because everything after it moves down.
  // Only the .eng pair is stale, and the message for the map names no script.
  write_file(p / "b.lua.eng", "print(1)\nprint(2)\n");
  r = run(p.root, {"--source-map", "--check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "lua_bundle: all_test.lua.eng: out of date from \"b.lua.eng\" (Lua/Lua.lua:3)\n"
            "lua_bundle: all_test.lua.eng.map: out of date\n");
  // A failed run leaves the maps as they were.
  fs::remove(p / "c.lua.eu");
  // The edit to b.lua.eng is still not bundled, so a run that put the .eng pair in place before
  // failing on c.lua.eu would show up here.
  const auto before = p.snapshot();
  r = run(p.root, {"-q", "--source-map"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(p.snapshot(), before);
}

}  // namespace
