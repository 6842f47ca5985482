#pragma once
/// The print service entry ("An Korvane senden" in the user's PDF services folder) and the
/// share shortcut: the shell line a Shortcuts action runs to push shared text through the
/// engine, and opening the Shortcuts app.
///
/// The entry counts as installed when anything is at its place (a link not followed) and as
/// current when it is a link to the application bundle; the program never creates it. Off macOS
/// the status reports none, the install refuses before creating any folder, and the share line
/// is refused. The share line names the interpreter and the engine script of the bundle's
/// resources, each single-quoted. `/usr/bin/open` runs only on macOS: elsewhere that path may
/// be another program. No state; runs on the caller's thread.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "capture/sources.hpp"
#include "integrations/places.hpp"
#include "integrations/services.hpp"
#include "platform/os.hpp"

namespace korvane::integrations {

/// The entry's place: the PDF services folder joined with "An Korvane senden".
std::filesystem::path print_service_entry(const Places& places);

/// Two lines, the PATH export and the engine start, without a final line feed; fails with
/// "Engine-Pfad im Bundle nicht auflösbar" for a program file less than two folders deep.
Result<std::string> share_shortcut_command_for(const std::filesystem::path& program);
/// Off macOS: "Teilen-Kurzbefehl wird auf dieser Plattform nicht unterstützt".
Result<std::string> share_shortcut_command(const Site& site);

/// Starts `open -a Shortcuts` on macOS without waiting; elsewhere fails with the start error of
/// a missing program.
Status open_shortcuts_app(platform::Os os);

ServiceStatus print_service_status(const Site& site);
/// Checks the bundle, the PDF services folder and the inbox, then fails with
/// "PDF-Dienst wird auf dieser Plattform noch nicht unterstuetzt"; off macOS fails so at once.
Status install_print_service(const Site& site, const capture::SourceEnv& inbox);
/// Removes the entry (a link as a link); nothing there is no error.
Status remove_print_service(const Site& site);

}  // namespace korvane::integrations
