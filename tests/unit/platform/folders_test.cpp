/*
 * Checks how the home folder and the program's config, data, cache and state folders are derived
 * from environment variables, under the Windows and the Linux rules. The functions take the
 * operating system and a variable lookup as arguments, so both sets of rules run on one machine
 * without touching its real environment. Each row gives a set of variables and the path expected
 * from it.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace korvane::platform {
namespace {

using Vars = std::map<std::string, std::string>;
using std::filesystem::path;

// The lookup owns its copy of the variables, so it can outlive the argument. A name not in the map
// gives nullopt while an empty value gives an empty string, which lets the rows tell unset from
// empty.
EnvLookup fake_env(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(HomeDir, HomeThenUserProfileThenNothing) {
  struct Row {
    const char* name;
    Vars env;
    path expected;
  };
  // With neither variable set the result is an empty path, not an error.
  const Row rows[] = {
      {"HOME wins over USERPROFILE", {{"HOME", "/home/me"}, {"USERPROFILE", "C:\\Users\\me"}}, "/home/me"},
      {"empty HOME counts as unset", {{"HOME", ""}, {"USERPROFILE", "C:\\Users\\me"}}, "C:\\Users\\me"},
      {"only USERPROFILE", {{"USERPROFILE", "C:\\Users\\me"}}, "C:\\Users\\me"},
      {"neither", {}, path()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(home_dir_from(fake_env(row.env)), row.expected);
  }
}

TEST(AppDir, WindowsRules) {
  struct Row {
    const char* name;
    Vars env;
    AppDirKind kind;
    path expected;
  };
  // Has no HOME, so these rows show the folders coming from APPDATA and LOCALAPPDATA directly.
  const Vars full = {{"APPDATA", "C:\\Users\\me\\AppData\\Roaming"},
                     {"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"},
                     {"USERPROFILE", "C:\\Users\\me"}};
  // Config and data share one folder, as do cache and state. Expected paths are joined with the /
  // operator because a backslash is an ordinary character in a POSIX path. With nothing set the
  // home folder is empty, and joining onto it leaves the relative path AppData/Roaming/Korvane.
  const Row rows[] = {
      {"config from APPDATA", full, AppDirKind::Config, path("C:\\Users\\me\\AppData\\Roaming") / "Korvane"},
      {"data is the config folder", full, AppDirKind::Data, path("C:\\Users\\me\\AppData\\Roaming") / "Korvane"},
      {"cache from LOCALAPPDATA", full, AppDirKind::Cache, path("C:\\Users\\me\\AppData\\Local") / "Korvane"},
      {"state is the cache folder", full, AppDirKind::State, path("C:\\Users\\me\\AppData\\Local") / "Korvane"},
      {"empty APPDATA, no HOME: below USERPROFILE",
       {{"APPDATA", ""}, {"USERPROFILE", "C:\\Users\\me"}}, AppDirKind::Config,
       path("C:\\Users\\me") / "AppData/Roaming" / "Korvane"},
      {"no LOCALAPPDATA: below HOME, which wins over USERPROFILE",
       {{"HOME", "/home/me"}, {"USERPROFILE", "C:\\Users\\me"}}, AppDirKind::State,
       path("/home/me/AppData/Local/Korvane")},
      {"nothing set: relative to the working folder", {}, AppDirKind::Config,
       path("AppData/Roaming/Korvane")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(app_dir_from(Os::Windows, fake_env(row.env), row.kind), row.expected);
  }
}

TEST(AppDir, XdgRulesOnLinux) {
  struct Row {
    const char* name;
    Vars env;
    AppDirKind kind;
    path expected;
  };
  // APPDATA is set here to show that the Linux rules do not look at it.
  const Vars xdg = {{"HOME", "/home/me"},
                    {"XDG_CONFIG_HOME", "/x/config"},
                    {"XDG_DATA_HOME", "/x/data"},
                    {"XDG_CACHE_HOME", "/x/cache"},
                    {"XDG_STATE_HOME", "/x/state"},
                    {"APPDATA", "/ignored"}};
  const Vars home = {{"HOME", "/home/me"}};
  // Unlike on Windows, the four kinds have four separate folders. An XDG value counts only if it
  // is an absolute path: "rel/data" and an empty value both lead to the default below HOME, such
  // as /home/me/.local/share for data.
  const Row rows[] = {
      {"config", xdg, AppDirKind::Config, "/x/config/Korvane"},
      {"data", xdg, AppDirKind::Data, "/x/data/Korvane"},
      {"cache", xdg, AppDirKind::Cache, "/x/cache/Korvane"},
      {"state", xdg, AppDirKind::State, "/x/state/Korvane"},
      {"config fall-back", home, AppDirKind::Config, "/home/me/.config/Korvane"},
      {"data fall-back", home, AppDirKind::Data, "/home/me/.local/share/Korvane"},
      {"cache fall-back", home, AppDirKind::Cache, "/home/me/.cache/Korvane"},
      {"state fall-back", home, AppDirKind::State, "/home/me/.local/state/Korvane"},
      {"relative XDG value is ignored", {{"HOME", "/home/me"}, {"XDG_DATA_HOME", "rel/data"}},
       AppDirKind::Data, "/home/me/.local/share/Korvane"},
      {"empty XDG value is ignored", {{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", ""}},
       AppDirKind::Config, "/home/me/.config/Korvane"},
  };
  for (const auto& row : rows) {
    // Names the failing row, since the rows share one assertion.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(app_dir_from(Os::Linux, fake_env(row.env), row.kind), row.expected);
  }
  // The framework's data folder sits under the same data root but ends in the identifier passed
  // in, not in the program's name.
  EXPECT_EQ(framework_data_dir_from(Os::Linux, fake_env(home), "de.talvik.korvane"),
            path("/home/me/.local/share/de.talvik.korvane"));
}

}  // namespace
}  // namespace korvane::platform
