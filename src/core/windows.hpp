#pragma once
/// The program's five windows by label, and the one window door the subsystems below the
/// assembly use: bringing the main window forward.
///
/// The opening itself belongs to the assembly (app/windows.cpp builds the window from its spec
/// when it does not exist yet); this header only declares it, so a subsystem never includes
/// app/. Safe from any thread: it posts its work to the main loop and returns at once.

#include <string_view>

#include "core/handle.hpp"

namespace korvane::core {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuicknoteWindow = "quicknote";
inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kContextWindow = "context";
inline constexpr std::string_view kMeetingWindow = "meeting";

/// Shows and focuses the main window (restoring it when minimized), or builds it.
void show_main_window(AppHandle app);

}  // namespace korvane::core
