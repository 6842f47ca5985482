#pragma once
/// The engine runs of pushes (sessions, retries, shared texts, data jobs): the caller's arguments
/// and environment pairs, then the tests' pairs. Standard streams and the start's error text are
/// the caller's. Safe from any thread.

#include <string>
#include <vector>

#include "brain/engine_run.hpp"
#include "settings/engine_env.hpp"

namespace korvane::capture {

brain::EngineStart push_engine_start(std::vector<std::string> args, settings::EnvList env);

/// Extra environment pairs set last on every push engine. Tests choose the stand-in engine's
/// behaviour this way; the program never sets any.
void set_push_engine_env_for_tests(settings::EnvList pairs);
settings::EnvList push_engine_env_for_tests();

}  // namespace korvane::capture
