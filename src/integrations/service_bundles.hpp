#pragma once
/// The two service bundles that offer the program in the macOS Services menu and the Finder's
/// context menu: the quick action "Korvane.workflow" (selected files as start arguments) and the
/// text service "Korvane Text.workflow" (selected text through a temporary file and
/// `--push-shared-text`). Each is a folder with "Contents/Info.plist" (the service declaration)
/// and "Contents/document.wflow" (an Automator document with one shell-script action that starts
/// the program). Also where they live, the user's PDF services folder, the program's own file
/// and the application bundle around it.
///
/// The program's path enters the scripts single-quoted, so no folder name can end the word or
/// run as code. A write replaces the two files whole and leaves anything else in the bundle.
/// The writers work on any system (tests run them here); only macOS installs call them.
/// No state; safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "integrations/places.hpp"

namespace korvane::integrations {

enum class ServiceKind { QuickAction, TextService };

std::filesystem::path quick_action_bundle_path(const Places& places);
std::filesystem::path text_service_bundle_path(const Places& places);
std::filesystem::path service_bundle_path(const Places& places, ServiceKind kind);
/// "Library/PDF Services" below the home folder.
std::filesystem::path pdf_services_dir(const Places& places);
/// "Contents/document.wflow" inside a bundle.
std::filesystem::path service_document_path(const std::filesystem::path& bundle);

/// The running program's file as text (lossily decoded), or "Programmpfad nicht ermittelbar".
Result<std::string> current_executable_path(const Site& site);

/// The third folder above `program` when its name ends in exactly ".app", else
/// "App-Bundle-Pfad nicht auflösbar".
Result<std::filesystem::path> app_bundle_path_of(const std::filesystem::path& program);
Result<std::filesystem::path> app_bundle_path(const Site& site);

/// A random version-4 UUID, upper-case, 8-4-4-4-12.
std::string new_workflow_uuid();

/// The shell script of a bundle's action for the program at `executable`.
std::string service_script(ServiceKind kind, std::string_view executable);

/// The script as it stands in a written document: the property-list string element with the
/// format's escaping ("<string>…</string>").
std::string service_script_xml(ServiceKind kind, std::string_view executable);

/// The two files of the bundle, XML property lists; nothing, or the system's (or the
/// writer's) error text. "Contents" is made with its missing parents first; when that fails,
/// nothing is written.
Status write_service_workflow(ServiceKind kind, const std::filesystem::path& bundle,
                              std::string_view executable);

}  // namespace korvane::integrations
