#pragma once
/// The engine command of push runs (sessions and retries): interpreter, the engine script as the
/// first argument, then the caller's arguments; the engine's own variables set, the working folder
/// the script's folder. Standard streams and the profile's environment pairs are the caller's.
/// Safe from any thread.

#include <string>
#include <vector>

#include "app/handle.hpp"
#include "platform/process.hpp"
#include "settings/engine_env.hpp"

namespace korvane::capture {

platform::Command push_engine_command(app::AppHandle& app, const std::vector<std::string>& args);

/// Extra environment pairs set last on every push engine. Tests choose the stand-in engine's
/// behaviour this way; the program never sets any.
void set_push_engine_env_for_tests(settings::EnvList pairs);
settings::EnvList push_engine_env_for_tests();

}  // namespace korvane::capture
