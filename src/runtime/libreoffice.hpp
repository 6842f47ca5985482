#pragma once
/// Two small onboarding helpers: installing LibreOffice through the Windows package manager, and
/// writing the example document the onboarding offers as a first push.
///
/// winget exists only on Windows; elsewhere it is found only when a test points the tool table
/// at a stand-in, and otherwise the installation fails as a missing program does. The example
/// document is written atomically into the private temporary folder under one fixed name, so
/// every call replaces it whole. Both block their caller (the installation for as long as winget
/// runs, without a time limit); safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace korvane::runtime {

/// winget: the tool table's override, else on Windows the program search; none elsewhere.
std::optional<std::filesystem::path> winget_program();

/// winget's run installing LibreOffice, with PATH set to `path_value`.
platform::Command libreoffice_install_command(const std::filesystem::path& winget,
                                              std::string path_value);

/// "LibreOffice installiert (winget)", or "winget nicht ausfuehrbar: {e}", or the long message
/// with the first 300 characters of winget's trimmed error output.
Result<std::string> install_libreoffice();

/// The example document's text (Markdown, UTF-8).
std::string_view example_document_text();

/// Writes the example document as "Korvane-Beispiel.md" in `folder` (default: the private
/// temporary folder) and answers its path; the system's text of a failed step otherwise.
Result<std::filesystem::path> create_example_document();
Result<std::filesystem::path> create_example_document_in(const std::filesystem::path& folder);

}  // namespace korvane::runtime
