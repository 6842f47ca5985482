#pragma once
/// The engine command of push runs (sessions and retries): the bridge's base engine command with
/// the script and the caller's arguments. Standard streams and the profile's environment pairs
/// are the caller's. Safe from any thread.

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "settings/engine_env.hpp"

namespace korvane::capture {

platform::Command push_engine_command(const std::vector<std::string>& args);

/// Extra environment pairs set last on every push engine. Tests choose the stand-in engine's
/// behaviour this way; the program never sets any.
void set_push_engine_env_for_tests(settings::EnvList pairs);
settings::EnvList push_engine_env_for_tests();

}  // namespace korvane::capture
