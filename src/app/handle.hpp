#pragma once
/// The application handle: what every command and background routine is given to reach the
/// windows, the shared state and the built-in configuration. A bundle of references to objects
/// that live for the whole run, so it is cheap to copy into a thread.

#include "app/state.hpp"
#include "config/app_config.hpp"
#include "platform/shell.hpp"

namespace korvane::app {

struct AppHandle {
  platform::Shell& shell;
  SharedState& state;
  const config::AppConfig& config;
};

}  // namespace korvane::app
