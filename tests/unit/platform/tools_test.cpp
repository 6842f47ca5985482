/*
 * Pins down how external programs are located: the fixed names of each tool, the walk through
 * PATH, and which source wins when several name a path. The tests create real files in a temporary
 * folder and pass PATH and the environment in as values, so the programs installed on the machine
 * do not matter. A scoped override beats the KORVANE_TOOL_ variable, which beats the PATH search.
 */
#include "platform/tools.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using korvane::testing::ScopedTempDir;

// The inner braces close the stream before the mode changes, and chmod sets the exact bits
// whatever the umask is.
void make_file(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path) << "#!/bin/sh\n"; }
  ::chmod(path.c_str(), mode);
}

// The returned lookup owns the map. A name that is absent gives nullopt while one mapped to ""
// gives an empty string, and the empty override case below needs that difference.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Tools, EnvironmentNamesFollowTheProgramNames) {
  struct Row {
    Tool tool;
    const char* program;
    const char* variable;
  };
  const Row rows[] = {
      {Tool::LlamaServer, "llama-server", "KORVANE_TOOL_LLAMA_SERVER"},
      {Tool::Python3, "python3", "KORVANE_TOOL_PYTHON3"},
      {Tool::XdgOpen, "xdg-open", "KORVANE_TOOL_XDG_OPEN"},
      {Tool::Import, "import", "KORVANE_TOOL_IMPORT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    EXPECT_EQ(tool_name(row.tool), row.program);
    EXPECT_EQ(tool_env_name(row.tool), row.variable);
  }
  // One row per tool, each with a name of its own: a copied row would shadow another tool.
  std::set<std::string_view> names;
  for (Tool tool : all_tools()) {
    EXPECT_FALSE(tool_name(tool).empty());
    // insert() reports false in `second` for a name already in the set, so a duplicate fails here
    // and prints itself.
    EXPECT_TRUE(names.insert(tool_name(tool)).second) << tool_name(tool);
  }
}

TEST(FindInPath, FirstExecutableFileInPathOrder) {
  ScopedTempDir dir;
  const auto a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  make_file(a / "tool", 0644);                     // not executable: skipped
  std::filesystem::create_directories(b / "tool");  // a folder: skipped
  make_file(c / "tool", 0755);
  make_file(dir.path() / "d" / "tool", 0755);
  // The two unusable candidates come first, so a search that stopped at the first match by name
  // would fail. The folder d holds a second runnable file, which only find_all_in_path may report.
  const std::string path = a.string() + ":" + b.string() + ":" + c.string() + ":" +
                           (dir.path() / "d").string();

  struct Row {
    const char* name;
    std::string query, path_value;
    std::optional<std::filesystem::path> expected;
  };
  // A query containing a slash bypasses PATH in both directions: c/tool is found with an empty
  // PATH, and a/tool is refused although PATH leads to a runnable tool.
  const Row rows[] = {
      {"skips what cannot run", "tool", path, c / "tool"},
      {"missing everywhere", "other", path, std::nullopt},
      {"empty PATH", "tool", "", std::nullopt},
      // An empty entry would mean the working folder; it is never searched.
      {"empty entries skipped", "tool", "::" + c.string() + ":", c / "tool"},
      {"a path is checked as given", (c / "tool").string(), "", c / "tool"},
      {"a path that cannot run", (a / "tool").string(), path, std::nullopt},
      {"empty name", "", path, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_in_path(row.query, row.path_value), row.expected);
  }
  EXPECT_EQ(find_all_in_path("tool", path),
            (std::vector<std::filesystem::path>{c / "tool", dir.path() / "d" / "tool"}));
}

TEST(FindTool, OverridesComeBeforeThePathSearch) {
  ScopedTempDir dir;
  make_file(dir.path() / "bin" / "curl", 0755);
  const auto on_path = dir.path() / "bin" / "curl";
  const std::string path = (dir.path() / "bin").string();

  EXPECT_EQ(find_tool_from(Tool::Curl, fake_env({{"PATH", path}})), on_path);
  // Nothing exists at /stand/in, so this also shows that the variable's value is returned without
  // a look at the disk.
  EXPECT_EQ(find_tool_from(Tool::Curl, fake_env({{"PATH", path}, {"KORVANE_TOOL_CURL", "/stand/in"}})),
            std::filesystem::path("/stand/in"));
  EXPECT_EQ(find_tool_from(Tool::Curl, fake_env({{"PATH", path}, {"KORVANE_TOOL_CURL", ""}})), on_path)
      << "an empty override counts as unset";
  EXPECT_EQ(find_tool_from(Tool::Ffmpeg, fake_env({{"PATH", path}})), std::nullopt);

  {
    ScopedToolOverride unit(Tool::Curl, std::filesystem::path("/unit/curl"));
    EXPECT_EQ(find_tool_from(Tool::Curl, fake_env({{"PATH", path}, {"KORVANE_TOOL_CURL", "/stand/in"}})),
              std::filesystem::path("/unit/curl"));
    {
      // An override of nullopt hides the tool even though PATH still leads to it. tool_override()
      // reports that state as an empty path.
      ScopedToolOverride missing(Tool::Curl, std::nullopt);
      EXPECT_EQ(find_tool_from(Tool::Curl, fake_env({{"PATH", path}})), std::nullopt);
      EXPECT_EQ(tool_override(Tool::Curl), std::filesystem::path()) << "missing on purpose";
    }
    // Overrides nest: the end of the inner scope brings back the outer value, and after both
    // scopes the PATH search decides again.
    EXPECT_EQ(find_tool(Tool::Curl), std::filesystem::path("/unit/curl")) << "outer one restored";
  }
  EXPECT_EQ(find_tool_from(Tool::Curl, fake_env({{"PATH", path}})), on_path);
}

}  // namespace
}  // namespace korvane::platform
