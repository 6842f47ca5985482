#pragma once
/// A curl that notes how it was called, and a home folder whose curlrc breaks every transfer: for
/// the rule that every curl run of the program begins with "-q", so that no curlrc changes it.

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

/// Writes `folder`/curl, which appends its first argument as a line to `log` and then runs the
/// real curl with all its arguments. Point `Tool::Curl` at it.
std::filesystem::path first_argument_curl(const std::filesystem::path& folder, const std::filesystem::path& log);

/// The first arguments noted so far, one per run.
std::vector<std::string> first_arguments(const std::filesystem::path& log);

/// Writes `home`/.curlrc, which sends every transfer through a proxy nobody listens on (whatever
/// NO_PROXY says), so a curl that reads it fails. Returns `home`.
std::filesystem::path breaking_curlrc_home(const std::filesystem::path& home);

/// Writes `folder`/curl, which runs the real curl with HOME set to `home` and without CURL_HOME
/// or XDG_CONFIG_HOME, so the curlrc it would read is the one in `home`. Point `Tool::Curl` at it.
std::filesystem::path curl_at_home(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace korvane::testing
