#pragma once
/// The skill file for the assistants: the program carries `skill/SKILL.md` in its resource folder
/// (a developer's copy below the home folder stands in when it is absent), copies it to where
/// Claude and Codex look for it, says whether those copies are current, and exports it as a
/// plain file and as a zipped skill package holding `korvane/SKILL.md`. No state: every call
/// reads the files afresh. Blocks the calling thread while `zip` runs; any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "integrations/places.hpp"

namespace korvane::integrations {

/// The skill text, read whole and never parsed.
Result<std::string> read_skill_text(const Site& site);

/// {claude_installed, claude_current, codex_installed, codex_current, codex_available,
/// claude_path}; never fails.
ordered_json skill_status(const Site& site);

/// Copies the skill text for "claude" or "codex": "Skill installiert: {path}".
Result<std::string> install_skill(const Site& site, const std::string& target);

/// The plain export's path.
Result<std::string> export_skill(const Site& site);

/// The package `korvane.skill`'s path.
Result<std::string> export_skill_package(const Site& site);

/// Runs `zip -X -q` in `folder` over the files `members` into `archive` (removed first; a failed
/// removal is ignored). The launcher's text when zip cannot start, "Paketieren fehlgeschlagen:
/// {error output}" when it fails.
Status zip_members(const std::filesystem::path& folder, const std::vector<std::string>& members,
                   const std::filesystem::path& archive);

/// The plain export's and the package's places below the framework's data folder.
std::filesystem::path skill_export_file(const Places& places);
std::filesystem::path skill_package_dir(const Places& places);

}  // namespace korvane::integrations
