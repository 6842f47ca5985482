#pragma once
/// Restricting a file to the signed-in user.
///
/// On Windows the file loses its inherited access entries and the user gets full access, in two
/// runs of `icacls`; the account is USERDOMAIN\USERNAME (USERNAME alone without a domain). The
/// commands are built by plain functions so they can be checked as data. Elsewhere the file's
/// mode becomes 0600 (a folder's 0700). No state, no lock, no retry; safe from any thread; blocks
/// while the tool runs.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/folders.hpp"
#include "platform/probe_process.hpp"

namespace korvane::settings {

/// Success, or an error text beginning "icacls /inheritance:r fehlgeschlagen: " or
/// "icacls /grant:r fehlgeschlagen: " (Windows), "chmod fehlgeschlagen: " (elsewhere).
Status restrict_file_to_user(const std::filesystem::path& path);

/// The account that receives the grant: "DOMAIN\user", or "user" when USERDOMAIN is unset or
/// empty. An unset USERNAME counts as the empty text.
std::string icacls_account(const platform::EnvLookup& env);

/// The argument lists of the two icacls runs, the path first.
std::vector<std::vector<std::string>> icacls_runs(const std::string& path,
                                                  const std::string& account);

/// Runs icacls once; success, or the detail: the start error, else the trimmed standard error,
/// else the trimmed standard output (possibly empty).
Status run_icacls(const std::vector<std::string>& args, const platform::ProbeRunner& run);

/// The Windows form with its environment and runner given.
Status restrict_with_icacls(const std::string& path, const platform::EnvLookup& env,
                            const platform::ProbeRunner& run);

}  // namespace korvane::settings
