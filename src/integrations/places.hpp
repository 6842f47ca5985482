#pragma once
/// Where the program puts what it writes for the assistants and for the system: the home folder
/// as `HOME` alone gives it (no fallback: unset, empty or not UTF-8 gives the empty path, and
/// the places below become relative), Claude Desktop's folder and the framework's data folder
/// (the skill export, the skill package, the extension stage).
///
/// On macOS the two folders are the system's ("Library/Application Support/..." below the
/// home folder); on Linux Claude Desktop's folder is `$XDG_CONFIG_HOME/Claude` and the
/// framework's folder is the XDG data folder of the identifier. Every call reads the
/// environment afresh and creates nothing. Safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "brain/engine_command.hpp"

#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "updater/updater_service.hpp"

namespace korvane::integrations {

struct Places {
  std::filesystem::path home;        ///< `HOME`, or empty
  std::filesystem::path claude_dir;  ///< Claude Desktop's configuration folder
  std::filesystem::path support_dir; ///< the framework's data folder of "de.talvik.korvane"

  std::filesystem::path claude_config() const { return claude_dir / "claude_desktop_config.json"; }
  std::filesystem::path codex_dir() const { return home / ".codex"; }
  std::filesystem::path codex_config() const { return codex_dir() / "config.toml"; }
  std::filesystem::path claude_skill_dir() const { return home / ".claude" / "skills" / "korvane"; }
  std::filesystem::path claude_skill_file() const { return claude_skill_dir() / "SKILL.md"; }
  std::filesystem::path codex_prompt_file() const {
    return home / ".codex" / "prompts" / "korvane.md";
  }
};

Places places_from(platform::Os os, const platform::EnvLookup& env);
/// The running program's places.
Places places();

/// What the commands of this folder look at: the system, the places, the program's resource
/// folder (the skill text, the icon) and where the engine is. The default is the running program.
struct Site {
  /// The macOS services, the print service and the share shortcut exist only on macOS.
  platform::Os os = platform::os();
  Places places = integrations::places();
  std::function<std::optional<std::filesystem::path>()> resource_dir = brain::program_resource_dir;
  brain::EngineLocation engine;
  /// The running program's file; empty when it cannot be found.
  std::function<std::filesystem::path()> program = updater::running_program_path;
};

/// A path as text, characters that are not valid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

/// An existing folder (a link followed), not a file.
bool is_folder(const std::filesystem::path& path);

}  // namespace korvane::integrations
