#pragma once
/// The one runner of the scripting program, shared by the notes import, the front window's topic
/// and the calendar.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace korvane::platform {

inline constexpr std::string_view kOsascriptPermissionText =
    "Notizen.app-Zugriff fehlgeschlagen (Automations-Freigabe erteilt? Systemeinstellungen > "
    "Datenschutz & Sicherheit > Automatisierung)";
inline constexpr std::string_view kOsascriptTimeoutText =
    "Zeitüberschreitung beim Notizen-Zugriff (evtl. wartet eine Automations-Freigabe auf "
    "Bestätigung)";

/// Whether a non-zero exit still gives the output: the calendar scripts print what they found
/// before a later error.
enum class OsascriptExit { MustSucceed, AnyCode };

/// Runs a prepared script command: standard output piped (read completely while it runs),
/// standard error to the null device, standard input as the command has it. Answers the whole
/// output (UTF-8); with `MustSucceed` any ending but exit code 0 fails with the permission text.
/// A run past `limit` is killed and fails with the time-out text, a start failure (an empty
/// program among them) with "osascript nicht startbar: " and the system's text.
Result<std::string> run_osascript(Command command, std::chrono::milliseconds limit,
                                  OsascriptExit exit = OsascriptExit::MustSucceed);

}  // namespace korvane::platform
