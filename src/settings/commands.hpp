#pragma once
/// The interface's settings commands: read the stored settings, store a whole edited record, and
/// try a knowledge-base or model profile by running the engine script once with a check flag.
///
/// Every call reads the settings afresh; nothing is kept between calls. A save sets the schema
/// version, derives the older AI fields from the endpoints and bindings, and writes the whole
/// document. The two tests derive the same fields on their own copy and write nothing; each waits
/// for its engine run without a time limit, so they run on a worker thread (as every command
/// does), never on the GUI thread. Safe from any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/dispatcher.hpp"
#include "settings/engine_env.hpp"
#include "settings/settings.hpp"
#include "settings/storage.hpp"

namespace korvane::settings {

/// Runs the engine script once with `flag` and the environment pairs `env`: the engine's trimmed
/// output on exit code 0, else its error. The engine lives above the settings, so the program
/// hands this in.
using EngineCheck = std::function<Result<std::string>(EnvList env, std::string_view flag)>;

/// Where the commands find the settings file, the machine's defaults and the engine check.
struct CommandSite {
  /// Empty: `settings_file_path()`, looked up at each call.
  std::filesystem::path settings_file;
  const DefaultsSource* defaults = &system_defaults_source();
  EngineCheck run_check;
};

/// The stored settings as `load_settings` gives them.
Settings get_settings(const CommandSite& site = {});

/// Schema version 8, the older AI fields derived, then the whole document written; the writer's
/// error text unchanged on failure.
Status save_normalized_settings(Settings settings, const CommandSite& site = {});

/// What a connection test answers for a profile without an address, without running the engine.
inline constexpr const char* kMissingBrainUrl = "Keine Adresse angegeben: trage die URL des Brains ein";

/// Runs the engine script with "--check" for the knowledge-base profile `profile` (unknown ids
/// fall back to the default profile, then the first). The engine's trimmed output on exit code 0;
/// `kMissingBrainUrl` for a profile whose URL is blank.
Result<std::string> test_connection(Settings settings, const std::string& profile,
                                    const CommandSite& site = {});

/// Runs the engine script with "--check-ai" for the model profile `profile`, which must be among
/// the profiles derived from the endpoints (exact id), else "Profil nicht gefunden".
Result<std::string> test_ai(Settings settings, const std::string& profile,
                            const CommandSite& site = {});

/// The four commands as the dispatcher serves them: `get_settings`, `save_settings`,
/// `test_connection` and `test_ai`, working on `site`. Arguments are read in the order settings,
/// then profile; one that is missing or cannot be read is refused with the dispatcher's argument
/// error before anything runs.
core::CommandTable settings_commands_at(CommandSite site);

}  // namespace korvane::settings
