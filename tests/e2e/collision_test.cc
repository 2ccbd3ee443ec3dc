// No output may land on an input: a depfile or a bundle that is the list, a
// script that is a bundle or the depfile, by name, through a symbolic link
// or as a hard link, also through -C and -o. Each is a failed run that
// changes and creates nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project.h"
#include "run_tool.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNames = {"a.lua", "b.lua"};

// Starts with bundles in place, which gives the link cases something to point at and makes an
// overwritten bundle visible in the snapshot.
struct Bundled : Project {
  explicit Bundled(const std::string& sub = "") : Project(sub) {
    scripts(kNames);
    old_bundles();
  }
};

// Sets up one collision per case and expects status 1, an exact message and an unchanged project.
// The message ends with the other file's usual path when the two spellings differ: '--depfile
// "Lua/Lua.lua"' simply 'is the list', while './Lua/../Lua/Lua.lua' is the list "Lua/Lua.lua".
TEST(CollisionTest, OutputsNeverLandOnInputs) {
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    // Null when the fresh project already gives the collision through the arguments alone.
    void (*prepare)(Bundled&);
    // The echo shows how far the run got: it is empty when an output meets the list or another
    // output, and ends with the offending name when a script is at fault.
    std::string out, err;
  } cases[] = {
      {"depfile is the list",
       {"--depfile=Lua/Lua.lua"},
       nullptr,
       "",
       "lua_bundle: --depfile \"Lua/Lua.lua\": is the list\n"},
      {"depfile spelt another way",
       {"--depfile", "./Lua/../Lua/Lua.lua"},
       nullptr,
       "",
       "lua_bundle: --depfile \"./Lua/../Lua/Lua.lua\": is the list \"Lua/Lua.lua\"\n"},
      {"depfile is a bundle",
       {"--depfile=all_test.lua"},
       nullptr,
       "",
       "lua_bundle: --depfile \"all_test.lua\": is the bundle\n"},
      {"depfile is a bundle that does not exist yet",
       {"--depfile=all_test.lua.eu"},
       [](Bundled& p) { fs::remove(p / "all_test.lua.eu"); },
       "",
       "lua_bundle: --depfile \"all_test.lua.eu\": is the bundle\n"},
      {"depfile is an edition",
       {"--depfile=b.lua.eng"},
       nullptr,
       "a.lua \nb.lua \n",
       "lua_bundle: Lua/Lua.lua:3: \"b.lua.eng\": is the depfile\n"},
#ifndef _WIN32
      {"depfile is a symbolic link to the list",
       {"--depfile=deps.d"},
       [](Bundled& p) { fs::create_symlink("Lua/Lua.lua", p / "deps.d"); },
       "",
       "lua_bundle: --depfile \"deps.d\": is the list \"Lua/Lua.lua\"\n"},
      {"depfile is a dangling link to a bundle",
       {"--depfile=deps.d"},
       [](Bundled& p) {
         // With its target gone the link dangles, so there is no existing file to compare. The
         // link has to be followed by name, since writing through it would create the bundle.
         fs::remove(p / "all_test.lua.eng");
         fs::create_symlink("all_test.lua.eng", p / "deps.d");
       },
       "",
       "lua_bundle: --depfile \"deps.d\": is the bundle \"all_test.lua.eng\"\n"},
      {"bundle is a symbolic link to the list",
       {},
       [](Bundled& p) {
         // The bundle must go first, because a link cannot be created over an existing file.
         fs::remove(p / "all_test.lua.eu");
         fs::create_symlink("Lua/Lua.lua", p / "all_test.lua.eu");
       },
       "",
       "lua_bundle: all_test.lua.eu: is the list \"Lua/Lua.lua\"\n"},
      {"script is a symbolic link to a bundle",
       {},
       [](Bundled& p) {
         fs::remove(p / "b.lua.eu");
         // An .eu script that leads to the plain bundle: a script has to be compared with the
         // bundles of all editions, not just its own.
         fs::create_symlink("all_test.lua", p / "b.lua.eu");
       },
       "a.lua \nb.lua \n",
       "lua_bundle: Lua/Lua.lua:3: \"b.lua.eu\": is the bundle \"all_test.lua\"\n"},
#endif
      {"depfile is a hard link to a bundle",
       {"--depfile=deps.d"},
       [](Bundled& p) { fs::create_hard_link(p / "all_test.lua.eu", p / "deps.d"); },
       "",
       "lua_bundle: --depfile \"deps.d\": is the bundle \"all_test.lua.eu\"\n"},
      {"script is a hard link to the list",
       {},
       [](Bundled& p) {
         fs::remove(p / "a.lua.eng");
         // The two names have nothing in common, and there is no link to follow; only the identity
         // of the file gives the collision away.
         fs::create_hard_link(p / "Lua/Lua.lua", p / "a.lua.eng");
       },
       "a.lua \n",
       "lua_bundle: Lua/Lua.lua:2: \"a.lua.eng\": is the list \"Lua/Lua.lua\"\n"},
      {"list names a bundle",
       {},
       [](Bundled& p) {
         p.list_names({"a.lua", "all_test.lua"});
       },
       "a.lua \nall_test.lua \n",
       "lua_bundle: Lua/Lua.lua:3: \"all_test.lua\": is the bundle\n"},
      {"list names a bundle before the first run",
       {},
       [](Bundled& p) {
         // With no bundle on disk the collision can be seen from the name alone. Otherwise the
         // first run would pass or fail differently from later ones.
         for (size_t i = 0; i < kEditionCount; ++i) fs::remove(p / bundle_name(i));
         p.list_names({"all_test.lua"});
       },
       "all_test.lua \n",
       "lua_bundle: Lua/Lua.lua:2: \"all_test.lua\": is the bundle\n"},
      {"list names a bundle in the -o folder",
       {"-o", "out"},
       [](Bundled& p) {
         fs::create_directory(p / "out");
         // The out folder is empty, so the match rests on the tidied path:
         // './out/../out/all_test.lua' comes down to out/all_test.lua, the bundle that -o asks
         // for.
         p.list_names({"a.lua", "./out/../out/all_test.lua"});
       },
       "a.lua \n./out/../out/all_test.lua \n",
       "lua_bundle: Lua/Lua.lua:3: \"./out/../out/all_test.lua\": is the bundle "
       "\"out/all_test.lua\"\n"},
      {"list names itself",
       {},
       [](Bundled& p) { p.list_names({"Lua/Lua.lua"}); },
       "Lua/Lua.lua \n",
       "lua_bundle: Lua/Lua.lua:2: \"Lua/Lua.lua\": is the list\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bundled p;
    if (c.prepare != nullptr) c.prepare(p);
    // Taken after prepare, so links and removals made by the case are part of the expected state.
    const auto before = p.snapshot();
    RunOptions options;
    options.args = c.args;
    RunResult r = run_tool(p.root, options);
    // Status 1 and not 2: the command line is well formed, and it is the files it leads to that
    // collide.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(p.snapshot(), before);
  }
}

// Through -C, every path a message names is spelt from the folder the tool
// was started in; the quoted name stays as listed.
TEST(CollisionTest, ThroughDirectoriesMessagesSpellPathsFromTheStart) {
  Bundled p("proj");
  fs::create_directories(p.dir / "out");
  const auto before = p.snapshot();
  RunOptions options;
  // Both -o and --depfile count from proj, so they meet in the out folder beside it. The message
  // quotes the depfile as typed, with '../', but names the bundle from the starting folder, as
  // out/all_test.lua.eng.
  options.args = {"-q", "-C", "proj", "-o", "../out", "--depfile=../out/all_test.lua.eng"};
  RunResult r = run_tool(p.dir.path(), options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "lua_bundle: --depfile \"../out/all_test.lua.eng\": is the bundle "
            "\"out/all_test.lua.eng\"\n");
  EXPECT_EQ(p.snapshot(), before);
}

}  // namespace
