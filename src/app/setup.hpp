#pragma once
/// The set-up routine (`app_setup`, declared in app/lifecycle.hpp), run once on the main thread
/// when the main window exists: application menu, tray, start arguments, global shortcuts, deep
/// links of the launch and a listener for later ones, the background work of the other
/// subsystems, and last the local speech server. Only the menu and the tray can make it fail.

#include <filesystem>

#include "settings/settings.hpp"

namespace korvane::app {

/// Whether set-up starts the local speech server: `synthesis_provider`, trimmed, is exactly
/// "bundled", and the server program and both model files lie below `data_dir` in
/// "llama/bin" and "llama/models".
bool speech_server_due(const settings::Settings& settings, const std::filesystem::path& data_dir);

}  // namespace korvane::app
