#pragma once
/// Start-up and exit of the program, apart from the framework: the built-in configuration on a
/// thread of its own, the set-up routine, the second-launch hand-over and the exit clean-up.
/// The GTK program (main.cpp) strings these together.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/result.hpp"
#include "config/app_config.hpp"
#include "core/handle.hpp"

namespace korvane::app {

/// Exit code of a start-up whose built-in configuration could not be created.
inline constexpr int kConfigFailureExitCode = 101;

/// Runs `make` on a thread of its own with an 8 MiB stack and waits for it. When the thread
/// cannot be created, or `make` fails, one line goes to standard error and the process exits
/// with code 101. Call before any other thread runs.
config::AppConfig build_config_or_exit(
    const std::function<Result<config::AppConfig>()>& make = [] {
      return config::create_generated_context();
    });

/// The set-up routine, run once on the main thread after the main window exists (app/setup.cpp).
Status app_setup(core::AppHandle app);

/// A second launch of the program: `argv` as it was given (the program's path first; deep links
/// reach the deep-link listener instead), `cwd` the second launch's working folder. The rest
/// goes to the start-argument handling, relative paths taken from `cwd`. Main thread.
void on_second_instance(core::AppHandle app, std::vector<std::string> argv,
                        const std::filesystem::path& cwd);

/// The exit event: waits for set-up's background work, then stops the MCP HTTP server, the local search servers (embedding, then
/// reranker) and the speech server, in this order. Engine runs end with the process itself
/// (main.cpp), once the windows are gone.
void on_exit(SharedState& state);

}  // namespace korvane::app
