#pragma once
/// The assembly's own IPC commands: the windows, the quick note, the screen capture, the
/// diagnostics report and the privacy status; and, apart from them, the end-to-end tests' own
/// commands.

#include "core/dispatcher.hpp"

namespace korvane::app {

/// show_main_window, open_meeting_window, open_context_window, quit_app, quick_note,
/// open_quicknote_window, quicknote_take_type, capture_screenshot_cmd, export_diagnostics,
/// privacy_status.
const core::CommandTable& app_commands();

/// Commands for the end-to-end tests only: emit an event from the backend, build a window under
/// any label. Served only when the program runs under automation with
/// KORVANE_AUTOMATION_TEST_COMMANDS=1 (see main.cpp); never part of a normal run.
const core::CommandTable& automation_test_commands();

}  // namespace korvane::app
