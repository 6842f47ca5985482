#pragma once
/// The settings' connection tests as the engine runs them: the script once with a check flag,
/// the program's own environment and working folder (no engine base variables), PATH set to the
/// program's own, then the profile's pairs in order; no input; no time limit. Safe from any
/// thread; blocks while the engine runs.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "brain/engine_command.hpp"
#include "settings/commands.hpp"
#include "settings/engine_env.hpp"

namespace korvane::brain {

/// Exit code 0 gives the trimmed standard output; any other end the trimmed standard error, or
/// the trimmed standard output when standard error is blank; a failed start the system's text.
Result<std::string> run_engine_check(const EngineLocation& engine, settings::EnvList env,
                                     std::string_view flag);

/// `run_engine_check` for the engine at `engine`, as the settings commands take it.
settings::EngineCheck engine_check_at(EngineLocation engine = {});

}  // namespace korvane::brain
