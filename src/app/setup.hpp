#pragma once
/// The set-up routine (`app_setup`, declared in app/lifecycle.hpp), run once on the main thread
/// when the main window exists: application menu, tray, the push history read ahead, start
/// arguments, global shortcuts, deep links of the launch and a listener for later ones; then,
/// off the main thread so that the window's page can talk at once, the background work of the
/// other subsystems and last the local speech server. The settings are loaded once for all of it.
/// Only the menu and the tray can make it fail; after them no error does (an MCP HTTP server that
/// is refused over a settings.json that does not load is told to the user as a notification).

#include <filesystem>
#include <functional>

#include "base/result.hpp"
#include "core/handle.hpp"
#include "settings/settings.hpp"

namespace korvane::app {

/// What set-up reads apart from the Shell; the program's own are the defaults.
struct SetupSources {
  /// The settings, loaded once for set-up (and again by the shortcuts when they change).
  std::function<settings::Settings()> load_settings;
  /// The application's data folder, where the local speech server is installed.
  std::function<std::filesystem::path()> data_dir;
  /// Starts the inbox watcher's thread; none when empty, so that tests start no thread.
  std::function<void(core::AppHandle)> start_inbox_watcher;
  /// The digest scheduler's, the context agent's and the follow-up reminder's threads, likewise.
  std::function<void(core::AppHandle)> start_digest_scheduler;
  std::function<void(core::AppHandle)> start_context_agent;
  std::function<void(core::AppHandle)> start_followup_reminders;
  /// Starts the MCP HTTP server and returns once it runs (or could not start); none in tests.
  std::function<void(core::AppHandle)> start_mcp_http;
  /// The aha first-seen marker (written on set-up's thread) and the report scheduler's thread.
  std::function<void(core::AppHandle)> record_aha_first_seen;
  std::function<void(core::AppHandle)> start_report_scheduler;
  /// The dream scheduler's thread.
  std::function<void(core::AppHandle)> start_dream_scheduler;
  /// Starts the local search servers' thread when the settings ask for them; likewise.
  std::function<void(core::AppHandle, const settings::Settings&)> autostart_local_search;
  /// Runs the background work; at once on the calling thread when empty (tests).
  std::function<void(core::AppHandle, std::function<void()>)> run_off_main_thread;
  /// Starts reading the push history on a thread of its own, once the tray stands: the start
  /// view asks for it at once, and a long one takes a while to read. None in tests.
  std::function<void()> warm_history;

  static SetupSources program();
};

Status app_setup_with(core::AppHandle app, const SetupSources& sources);

/// Whether set-up starts the local speech server: `synthesis_provider`, trimmed, is exactly
/// "bundled", and the server program and both model files lie below `data_dir` in
/// "llama/bin" and "llama/models".
bool speech_server_due(const settings::Settings& settings, const std::filesystem::path& data_dir);

}  // namespace korvane::app
