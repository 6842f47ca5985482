#pragma once
/// The uninstaller: lists the eleven things the program put on the machine (the application
/// bundle, the two services, the skill files, the assistants' MCP entries, the framework data
/// folder, the engine's log files, the legacy Bun, the local brain) and removes them, the local
/// brain and the GBrain program only when asked.
///
/// Nothing is followed out of what is removed: an item that is a link loses the link and its
/// target stays, and folders go by a walk that never follows a link. Only absolute places are
/// touched: with `HOME` unset, empty or relative the places below it read as absent and are left
/// alone, which the result says. The assistants' files go through the shared editing of their
/// configurations, so a file that cannot be read or parsed keeps its bytes. No state; runs on the
/// caller's thread (the service removal waits for its tools, the GBrain lookup for its probe).

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "integrations/places.hpp"
#include "runtime/onboarding.hpp"

namespace korvane::integrations {

/// Opens the entry of `failed` without an absolute home folder; ": " and the keys of the steps
/// left alone for it follow.
inline constexpr const char* kHomeMissingText = "home: HOME ist nicht gesetzt -- nicht entfernt";

/// What the uninstaller looks at; the default is the running program's.
struct UninstallSite {
  Site site;
  runtime::Discovery discovery = runtime::system_discovery();
  /// Where the engine's log files are (the state folder).
  std::filesystem::path logs_dir = platform::app_dir(platform::AppDirKind::State);
};

struct UninstallItem {
  std::string key;
  std::string detail;
  bool present = false;
  bool optional = false;
};
ordered_json to_json(const UninstallItem& item);

struct UninstallResult {
  std::vector<std::string> removed;
  std::vector<std::string> failed;  ///< "key: error"
};
ordered_json to_json(const UninstallResult& result);

/// The eleven items in their fixed order; reads only.
std::vector<UninstallItem> uninstall_plan(const UninstallSite& where);

/// Works through every step in order; a failing step never stops the later ones.
UninstallResult uninstall_perform(const UninstallSite& where, bool include_brain_data);

}  // namespace korvane::integrations
