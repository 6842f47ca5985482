#pragma once
/// An application handle for unit tests: the recording Shell, fresh shared state and the
/// built-in configuration.

#include "app/state.hpp"
#include "config/app_config.hpp"
#include "core/handle.hpp"
#include "support/fake_shell.hpp"

namespace korvane::testing {

struct AppFixture {
  FakeShell shell;
  app::SharedState state;
  config::AppConfig config = config::create_generated_context().value();
  core::AppHandle handle{shell, state, config};
};

}  // namespace korvane::testing
