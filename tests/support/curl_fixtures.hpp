#pragma once
/// A curl that notes how it was called: for the rule that every curl run of the program begins
/// with "-q", so that no curlrc changes it.

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

/// Writes `folder`/curl, which appends its first argument as a line to `log` and then runs the
/// real curl with all its arguments. Point `Tool::Curl` at it.
std::filesystem::path first_argument_curl(const std::filesystem::path& folder, const std::filesystem::path& log);

/// The first arguments noted so far, one per run.
std::vector<std::string> first_arguments(const std::filesystem::path& log);

}  // namespace korvane::testing
