/*
 * Checks the choice between GPU and CPU painting for web content, and the folder scan that tells
 * whether a render node exists. The choice takes the scan's answer as a plain bool and the
 * environment as a lookup, so the rows can combine them without touching the real machine. Each
 * row also fixes the reason text, which is part of the contract.
 */
#include "platform/web_drawing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using Vars = std::map<std::string, std::string>;

// Absent and empty variables stay distinguishable here, and the rows rely on it: an empty
// LIBGL_ALWAYS_SOFTWARE counts as unset, an empty WEBKIT_SKIA_ENABLE_CPU_RENDERING counts as set.
EnvLookup fake_env(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ChooseWebDrawing, OnTheCpuOnlyWhereThereIsNoGpuAndTheUserLeftItToUs) {
  struct Row {
    const char* name;
    bool render_node;
    Vars env;
    bool cpu_painting;
    std::string reason;
  };
  // A reason does not imply CPU painting: when the user has already set the WebKit variable,
  // cpu_painting stays false but the reason still names the cause and the value found. With no
  // cause at all the reason is empty, whatever the user set.
  const Row rows[] = {
      {"a GPU paints as before", true, {}, false, ""},
      {"no render node", false, {}, true, "no GPU render node under /dev/dri"},
      {"Mesa forced to software over a GPU", true, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true,
       "LIBGL_ALWAYS_SOFTWARE=1"},
      {"Mesa's true words", true, {{"LIBGL_ALWAYS_SOFTWARE", "TRUE"}}, true, "LIBGL_ALWAYS_SOFTWARE=TRUE"},
      {"Mesa's false words leave a GPU alone", true, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false, ""},
      {"false in capitals", true, {{"LIBGL_ALWAYS_SOFTWARE", "False"}}, false, ""},
      {"empty counts as unset", true, {{"LIBGL_ALWAYS_SOFTWARE", ""}}, false, ""},
      {"a false word does not bring a missing GPU back", false, {{"LIBGL_ALWAYS_SOFTWARE", "no"}}, true,
       "no GPU render node under /dev/dri"},
      {"the user's own value is left as it is", false, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false,
       "no GPU render node under /dev/dri, but WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 is set already"},
      {"even an empty one", true, {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}},
       false, "LIBGL_ALWAYS_SOFTWARE=1, but WEBKIT_SKIA_ENABLE_CPU_RENDERING= is set already"},
      {"a user's variable on a GPU machine changes nothing of ours", true,
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const WebDrawing drawing = choose_web_drawing(row.render_node, fake_env(row.env));
    EXPECT_EQ(drawing.cpu_painting, row.cpu_painting);
    EXPECT_EQ(drawing.reason, row.reason);
  }
}

TEST(HasRenderNode, OnlyARenderNodeCounts) {
  struct Row {
    const char* name;
    std::vector<std::string> entries;
    bool found;
  };
  const Row rows[] = {
      {"empty folder", {}, false},
      {"a display-only card", {"card0"}, false},
      {"card and render node", {"card0", "renderD128"}, true},
      {"a render node alone", {"renderD129"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new folder, so entries of an earlier row cannot be counted.
    korvane::testing::ScopedTempDir dri;
    for (const auto& entry : row.entries) {
      // This leaves an empty regular file, so the scan has to go by the entry's name and not by
      // its being a device.
      std::ofstream(dri.path() / entry) << "";
    }
    EXPECT_EQ(has_render_node(dri.path()), row.found);
  }
  EXPECT_FALSE(has_render_node("/nonexistent-korvane-dri")) << "a machine without /dev/dri";
}

}  // namespace
}  // namespace korvane::platform
