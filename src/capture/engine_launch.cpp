#include "capture/engine_launch.hpp"

#include <mutex>

#include "brain/engine_command.hpp"

namespace korvane::capture {
namespace {

std::mutex g_test_env_lock;
settings::EnvList g_test_env;

}  // namespace

platform::Command push_engine_command(const std::vector<std::string>& args) {
  return brain::engine_command_for(args);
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
