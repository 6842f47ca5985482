/*
 * Builds an engine start from arguments and environment pairs, appending a mutex-guarded,
 * process-wide list that applies to each later start until replaced.
 */
#include "capture/engine_launch.hpp"

#include <mutex>


namespace korvane::capture {
namespace {

std::mutex g_test_env_lock;
settings::EnvList g_test_env;

}  // namespace

brain::EngineStart push_engine_start(std::vector<std::string> args, settings::EnvList env) {
  // The getter returns a copy made under the lock, so moving pairs out of it leaves the stored
  // list intact.
  for (auto& pair : push_engine_env_for_tests()) env.push_back(std::move(pair));
  brain::EngineStart start;
  start.args = std::move(args);
  start.env = std::move(env);
  return start;
}

void set_push_engine_env_for_tests(settings::EnvList pairs) {
  std::lock_guard guard(g_test_env_lock);
  g_test_env = std::move(pairs);
}

settings::EnvList push_engine_env_for_tests() {
  std::lock_guard guard(g_test_env_lock);
  return g_test_env;
}

}  // namespace korvane::capture
