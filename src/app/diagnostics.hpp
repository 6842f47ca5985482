#pragma once
/// The diagnostics report a user hands to support: program and system facts, where the engine
/// and its log are, which outside tools are there, the state of the local GBrain, the whole
/// configuration with its secrets removed, and the last 300 lines of the engine's log with
/// secrets masked.
///
/// No secret reaches the report, whatever field it sits in: values of keys that name a token,
/// key, secret, password, credential or webhook are replaced; in every other text, credentials
/// inside URLs, secret query and assignment values, bearer tokens, provider key prefixes and
/// webhook addresses are masked as well. The facts come from `DiagnosticsSources`, so the parts
/// owned by other subsystems (engine paths, environment check, local GBrain) are handed in.
///
/// Masking matches in time linear in the text (RE2), so a long unbroken value (a pasted image, a
/// token) costs little; a value or log line longer than 16 KiB is shown cut, after masking.
///
/// Building is pure; `export_diagnostics` gathers the facts (child processes of the sources may
/// run) and writes the file: call it from a worker thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::app {

/// The fields of the environment check the report shows.
struct EnvironmentFacts {
  bool quick_action_installed = false;
  bool quick_action_current = false;
  bool soffice = false;
  bool pdftotext = false;
  bool claude = false;
  bool brew = false;
};

/// The fields of the local GBrain status the report shows.
struct LocalBrainFacts {
  bool bun = false;
  bool gbrain = false;
  bool initialized = false;
  std::optional<std::string> version;
};

/// Everything the report says, gathered.
struct DiagnosticsFacts {
  std::string version;
  std::string bundle;
  std::string os_name;
  std::string arch;
  std::string os_version;
  std::string python_path;
  /// The interpreter that comes with the program (see `brain::bundled_python_path`); empty when
  /// not known.
  std::string bundled_python_path;
  std::string script_path;
  std::string log_path;
  std::uint64_t log_size_kb = 0;
  EnvironmentFacts environment;
  LocalBrainFacts local_brain;
  /// The configuration as a sorted JSON tree, or the reason it could not be had.
  std::optional<json> configuration;
  std::string configuration_error;
  /// Why settings.json is there but did not load, when it did not: the configuration shown is
  /// then the defaults, and the report says so.
  std::optional<std::string> configuration_unloaded;
  /// The engine log's text; none when it is missing, unreadable or not valid UTF-8.
  std::optional<std::string> log_text;
};

/// The report's text.
std::string diagnostics_report(const DiagnosticsFacts& facts);

/// Where the facts come from. Unset functions count as "nothing found".
struct DiagnosticsSources {
  std::string version;  ///< the running version
  std::string bundle;   ///< the product name
  std::function<std::string()> engine_python_path;
  std::function<std::optional<std::string>()> bundled_python_path;
  std::function<std::string()> engine_script_path;
  std::function<EnvironmentFacts()> check_environment;
  std::function<LocalBrainFacts()> local_brain_status;
  /// The configuration's JSON form; unset: the settings loaded afresh from `settings_file`.
  std::function<Result<json>()> configuration;
  /// Empty: the program's settings.json.
  std::filesystem::path settings_file;
  /// The engine log; empty: "Vessik.log" in the state folder.
  std::filesystem::path log_path;
};

DiagnosticsFacts gather_diagnostics_facts(const DiagnosticsSources& sources);

/// Writes the report to `target` (parent folders are not made) and answers `target`; fails with
/// "Schreiben fehlgeschlagen: " and the system's text.
Result<std::string> export_diagnostics(const std::string& target, const DiagnosticsSources& sources);

/// Replaces secrets in a JSON tree in place: a string under a key that names a secret becomes
/// "‹gesetzt, entfernt›" (the empty string stays empty), strings inside containers under such a
/// key too; every other string is masked with `mask_secrets_in_text`. Keys are never removed.
void redact_secrets(json& value);

/// `mask_secrets` (base/secret_mask), cut to 16 KiB for the report.
std::string mask_secrets_in_text(std::string_view text);

/// One log line as the report shows it: `mask_output_line` (base/secret_mask), cut to 16 KiB.
std::string mask_log_line(std::string_view line);

/// The operating system's version text ("Linux 6.1.0-18-amd64"); the system's name when it
/// cannot be had.
std::string os_version_text();

}  // namespace korvane::app
