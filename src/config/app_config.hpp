#pragma once
/// The program's fixed description: identity, version, the main window, the deep-link scheme, the
/// updater's feed and key, the window permission set and the default window icon. Compiled in;
/// nothing of it is read from disk or changed while the program runs.
///
/// `create_generated_context` builds it once at start-up (on a thread of its own, see
/// app/startup.hpp); the value is then read-only and safe to share between threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/permissions.hpp"
#include "platform/window_spec.hpp"

namespace korvane::config {

/// A semantic version: MAJOR.MINOR.PATCH with optional pre-release and build parts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  ///< after "-", empty when none
  std::string build;        ///< after "+", empty when none
};

/// Parses a semantic version strictly: three numeric parts without leading zeros, dot-separated
/// pre-release and build identifiers of [0-9A-Za-z-], numeric pre-release identifiers without
/// leading zeros. Nothing around it (no "v", no white space).
Result<SemVer> parse_semver(std::string_view text);

/// Semantic-version precedence: negative, zero or positive. The build part does not count; a
/// pre-release comes before its release; numeric identifiers compare as numbers and come before
/// alphanumeric ones; a longer set of equal identifiers comes later.
int compare_semver(const SemVer& a, const SemVer& b);

/// The default window icon: raw 8-bit RGBA pixels, row by row, no file format.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  platform::WindowSpec main_window;  ///< the one window the program creates by itself
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;  ///< Base64 of the minisign public key file, one line
  PermissionSet permissions;
  Icon default_icon;
};

/// The version this build carries.
std::string_view built_in_version_text();

/// Assembles the built-in configuration. Fails when a built-in value does not hold (the version
/// text is no semantic version, the updater feed is no https address of a manifest). The updater
/// key is read where it is used (app/minisign.hpp). `version_text` is the
/// build's own version; tests pass others.
Result<AppConfig> create_generated_context(std::string_view version_text = built_in_version_text());

}  // namespace korvane::config
