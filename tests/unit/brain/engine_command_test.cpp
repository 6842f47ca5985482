#include "brain/engine_command.hpp"

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/run_tree.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace korvane::brain {
namespace {

using korvane::testing::ScopedTempDir;
namespace fs = std::filesystem;

// Builds a variable lookup that owns its map, so it stays valid after the caller's map is gone. A
// variable set to an empty text is returned as such and an unknown one as no value; the tests
// below rely on that difference.
platform::EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    // find leaves the map as it is; operator[] would add missing names as empty texts and could
    // not be used in this lambda, whose captures are constant.
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Creates an empty file together with its missing parent folders, which is enough where just the
// presence of a file counts.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that is closed at the end of the statement, so the file is there
  // when the function returns.
  std::ofstream(path) << "";
}

// Describes a machine: no resources means there is no resource folder, and an empty home means
// there is no home folder.
EngineLocation location(std::map<std::string, std::string> vars,
                        std::optional<fs::path> resources, fs::path home,
                        platform::Os os = platform::Os::Linux) {
  EngineLocation where;
  where.os = os;
  where.env = fake_env(std::move(vars));
  where.resource_dir = [resources] { return resources; };
  where.home_dir = [home] { return home; };
  return where;
}

// Pins the order of choice: the variable first, then a file in the resource folder, and last a
// script path under the home folder or a bare interpreter name to be found through PATH.
TEST(EngineLocation, ScriptAndInterpreterFallBackInOrder) {
  ScopedTempDir dir;
  const fs::path installed = dir.path() / "installed";
  touch(installed / "vessik.py");
  // Both interpreter layouts are created, so the system given in the row decides which one is
  // chosen, not which file happens to exist.
  touch(installed / "python" / "bin" / "python3");
  touch(installed / "python" / "python.exe");
  const fs::path folders = dir.path() / "folders";
  // Folders with the names of the expected files: a check for mere existence would accept them.
  fs::create_directories(folders / "vessik.py");
  fs::create_directories(folders / "python" / "bin" / "python3");
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);

  struct Row {
    const char* name;
    EngineLocation where;
    std::string script;
    std::string python;
  };
  // A variable is taken as it stands, even if it is empty or names a missing file, so a wrong
  // setting is not covered up by a fallback. With neither resources nor home, the script path
  // stays relative.
  const Row rows[] = {
      {"variables win, used unchanged even when they name nothing",
       location({{"VAVAZI_ZIRA_SCRIPT", "/no/such/vessik.py"}, {"VAVAZI_ZIRA_PYTHON", "py"}}, installed, "/home/a"),
       "/no/such/vessik.py", "py"},
      {"set but empty variables still win",
       location({{"VAVAZI_ZIRA_SCRIPT", ""}, {"VAVAZI_ZIRA_PYTHON", ""}}, installed, "/home/a"), "", ""},
      {"installed beside the program", location({}, installed, "/home/a"),
       (installed / "vessik.py").string(), (installed / "python/bin/python3").string()},
      {"Windows form of the interpreter", location({}, installed, "/home/a", platform::Os::Windows),
       (installed / "vessik.py").string(), (installed / "python/python.exe").string()},
      {"folders with the right names do not count", location({}, folders, "/home/a"),
       "/home/a/Git/VessikDev/vessik.py", "python3"},
      {"nothing installed", location({}, empty, "/home/a"), "/home/a/Git/VessikDev/vessik.py", "python3"},
      {"no resource folder and no home: relative", location({}, std::nullopt, ""),
       "Git/VessikDev/vessik.py", "python3"},
      {"Windows bare interpreter", location({}, std::nullopt, "", platform::Os::Windows),
       "Git/VessikDev/vessik.py", "python"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine_script_path(row.where), row.script);
    EXPECT_EQ(engine_python_path(row.where), row.python);
  }
}

TEST(EngineLocation, TheProgramsOwnInterpreterIsNamedWhetherOrNotItIsThere) {
  // Nothing is created at this path, so the answer cannot depend on the file being there.
  EXPECT_EQ(bundled_python_path(location({}, "/opt/korvane", "/home/a")), "/opt/korvane/python/bin/python3");
  EXPECT_EQ(bundled_python_path(location({}, "/opt/korvane", "/home/a", platform::Os::Windows)),
            "/opt/korvane/python/python.exe");
  // The interpreter variable has no say here: without a resource folder the result is no path, not
  // "py".
  EXPECT_EQ(bundled_python_path(location({{"VAVAZI_ZIRA_PYTHON", "py"}}, std::nullopt, "/home/a")), std::nullopt);
}

// Checks that the working folder is the script's parent folder and that a relative script is
// passed as an absolute path, as it would otherwise be looked up from the new folder.
TEST(EngineCommand, WorkingFolderIsTheScriptsFolder) {
  const fs::path here = fs::current_path();
  struct Row {
    const char* name;
    std::optional<std::string> script;  // VAVAZI_ZIRA_SCRIPT, none = unset
    std::optional<fs::path> cwd;
    std::string first_arg;
  };
  // A bare file name has no folder part, so no working folder is set, yet its argument is still
  // made absolute. An empty script stays empty and is not turned into the current folder.
  const Row rows[] = {
      {"absolute script", "/opt/engine/vessik.py", fs::path("/opt/engine"), "/opt/engine/vessik.py"},
      {"missing script still gives its folder", "/nowhere/x/vessik.py", fs::path("/nowhere/x"),
       "/nowhere/x/vessik.py"},
      {"bare file name: no working folder", "vessik.py", std::nullopt, (here / "vessik.py").string()},
      {"empty script: no working folder", "", std::nullopt, ""},
      {"relative fallback becomes absolute", std::nullopt, here / "Git/VessikDev",
       (here / "Git/VessikDev/vessik.py").string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> vars;
    // Set only if the row has a script, because an empty variable and a missing one lead to
    // different results.
    if (row.script) vars["VAVAZI_ZIRA_SCRIPT"] = *row.script;
    const EngineLocation where = location(vars, std::nullopt, "");
    EXPECT_EQ(engine_command(where).cwd, row.cwd);
    const platform::Command command = engine_command_for({"--check", "x y"}, where);
    EXPECT_EQ(command.cwd, row.cwd);
    // The script comes first and the arguments follow one by one, so "x y" stays a single
    // argument.
    EXPECT_EQ(command.args, (std::vector<std::string>{row.first_arg, "--check", "x y"}));
    EXPECT_EQ(command.program, "python3");
  }
}

TEST(EngineCommand, TheEngineGetsTheBaseEnvironmentInItsFolder) {
  ScopedTempDir dir;
  // A script path relative to the test's folder: it must survive the change of folder.
  const fs::path script = fs::relative(korvane::testing::engine_script(), fs::current_path());
  // With an absolute path the test would pass even if relative paths were broken.
  ASSERT_TRUE(script.is_relative());
  const fs::path record = dir.path() / "record.json";
  // Found before the bogus variables are set: the lookup runs the interpreter itself.
  const std::string python = korvane::testing::python3();
  korvane::testing::ScopedEnv env;
  // These go into the real environment of the test process, from which a child would inherit them.
  // The engine must get neither of the first two, and its PYTHONUTF8 must be 1, not 0.
  env.set("PYTHONHOME", "/bogus/home").set("PYTHONPATH", "/bogus/path").set("PYTHONUTF8", "0");

  struct Row {
    const char* name;
    std::optional<std::string> program_path;  // the program's PATH, none = unset
    std::string expected_path;
  };
  const Row rows[] = {
      {"the program's PATH", "/usr/local/bin:/usr/bin:/bin", "/usr/local/bin:/usr/bin:/bin"},
      {"PATH unset: set, empty", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> vars = {{"VAVAZI_ZIRA_SCRIPT", script.string()},
                                               {"VAVAZI_ZIRA_PYTHON", python}};
    // Left out of the map if the row has none, which must still give the engine a PATH, but an
    // empty one.
    if (row.program_path) vars["PATH"] = *row.program_path;
    platform::Command command = engine_command_for({"--check"}, location(vars, std::nullopt, ""));
    command.env.set("GBRAIN_URL", "stdio:x").set("KORVANE_FAKE_ENGINE_RECORD", record.string());
    // A run that writes no record must not pass on the one from the row before.
    fs::remove(record);
    auto run = platform::run(command);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->status.success()) << run->err;
    EXPECT_EQ(run->out, "connected: stdio:x\n");

    auto recorded = parse_json(korvane::testing::read_file(record));
    ASSERT_TRUE(recorded.ok()) << recorded.error();
    const json& r = *recorded;
    EXPECT_EQ(fs::path(r["cwd"].get<std::string>()), korvane::testing::engine_script().parent_path());
    // The path was relative to the test's folder, so it is made absolute from there and not from
    // the engine's new folder.
    EXPECT_EQ(fs::path(r["script"].get<std::string>()), fs::absolute(script));
    EXPECT_EQ(r["argv"], json::array({"--check"}));
    const json& env = r["env"];
    EXPECT_EQ(env["PATH"], row.expected_path);
    EXPECT_EQ(env["PYTHONUTF8"], "1");
    EXPECT_EQ(env["KORVANE_BUNDLE_ID"], "de.talvik.korvane");
    EXPECT_FALSE(env.contains("PYTHONHOME"));
    EXPECT_FALSE(env.contains("PYTHONPATH"));
    EXPECT_EQ(r["pgid"], r["pid"]) << "the engine leads a process group of its own";
    // Every engine run carries a run mark of this program, so that a kill finds all it started.
    const std::string mark = platform::new_run_mark();
    ASSERT_TRUE(env.contains("KORVANE_RUN"));
    // Only the part up to and including the last dot is compared, because the rest differs between
    // runs: for marks "a.1" and "a.2" the shared part would be "a.".
    EXPECT_TRUE(env["KORVANE_RUN"].get<std::string>().starts_with(mark.substr(0, mark.rfind('.') + 1)));
  }

  // Pairs set after the base variables replace them.
  platform::Command command = engine_command_for(
      {}, location({{"VAVAZI_ZIRA_SCRIPT", script.string()}, {"VAVAZI_ZIRA_PYTHON", python}},
                   std::nullopt, ""));
  // The base variables set PYTHONUTF8 to 1; the pair given here comes later and must win, so the
  // engine reports 0.
  command.env.set_all({{"PYTHONUTF8", "0"}, {"KORVANE_FAKE_ENGINE_RECORD", record.string()}});
  fs::remove(record);
  ASSERT_TRUE(platform::run(command).ok());
  auto recorded = parse_json(korvane::testing::read_file(record));
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ((*recorded)["env"]["PYTHONUTF8"], "0");
}

}  // namespace
}  // namespace korvane::brain
