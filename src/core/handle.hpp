#pragma once
/// The application handle: what every command and background routine is given to reach the
/// windows, the shared state and the built-in configuration. A bundle of references to objects
/// that live for the whole run, so it is cheap to copy into a thread.
///
/// The shared state is assembled by the program on top (app/state.hpp); the kernel only names
/// it. A subsystem reaches its own part through `state_of` in its own state header
/// (`capture/state.hpp`, `brain/state.hpp`, ...), never through app/.

#include "platform/shell.hpp"

namespace korvane::config {
struct AppConfig;
}

namespace korvane::app {
struct SharedState;
}

namespace korvane::core {

struct AppHandle {
  platform::Shell& shell;
  app::SharedState& state;
  const config::AppConfig& config;
};

}  // namespace korvane::core
