#pragma once
/// The update-verification marker and the updater's temporary folder.
///
/// Before an update restarts the program, `arm_update_verification` records the version the
/// update is expected to bring in `pending_update.json`, in the framework's per-application data
/// folder. After the restart `consume_update_verification` compares it with the running version:
/// a match removes the marker and reports success; a mismatch leaves it in place, so every later
/// call gives the same answer until the versions match or a new marker is armed. An unreadable
/// marker is never an error: it counts as no marker and stays on disk.
///
/// `ensure_updater_temp_dir` picks a writable temporary folder for update downloads: the system's,
/// else "updater-tmp" in the cache folder. The choice is kept for the rest of the process
/// (`updater_temp_dir`) instead of changing the process environment, which other threads read;
/// children that need it get it in their own environment.
///
/// The error texts are English. Every function may run on any thread; the marker is replaced by a
/// rename, so a concurrent reader sees a whole old or a whole new file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::updater {

inline constexpr const char* kMarkerFileName = "pending_update.json";

/// The reply of `consume_update_verification` when a marker was found and read: {"outcome":
/// "success"} or {"outcome":"versionMismatch","expected":…,"actual":…}. "bundlePathMismatch" is
/// part of the reply format but never produced.
struct UpdateVerification {
  std::string outcome;
  std::string expected;  ///< mismatch outcomes only
  std::string actual;    ///< mismatch outcomes only
};
ordered_json update_verification_to_json(const UpdateVerification& verification);

/// The framework's data folder for `identifier`; fails with "app_data_dir not available: " and the
/// reason when no absolute folder can be named (no home folder).
Result<std::filesystem::path> marker_dir_for(const std::string& identifier);

/// Writes {"expectedVersion": trimmed version} compactly into the marker of `identifier`'s data
/// folder. Errors: "expected_version must not be empty" (nothing written), "app_data_dir not
/// available: " + detail, "write marker failed: " + detail.
Status arm_update_verification(const std::string& identifier, std::string_view expected_version);
Status arm_update_verification_in(const std::filesystem::path& data_dir,
                                  std::string_view expected_version);

/// None when there is no usable marker; otherwise the comparison with `running_version`. Errors:
/// "app_data_dir not available: " + detail, "consume marker failed: " + detail.
Result<std::optional<UpdateVerification>> consume_update_verification(
    const std::string& identifier, const std::string& running_version);
Result<std::optional<UpdateVerification>> consume_update_verification_in(
    const std::filesystem::path& data_dir, const std::string& running_version);

/// Whether `dir` is an existing folder in which the empty file ".korvane-updater-probe" can be
/// written (it is removed again; a failed removal does not change the answer).
bool probe_dir_writable(const std::filesystem::path& dir);

/// Chooses the updater's temporary folder (see above) and keeps the choice. Errors: "fallback temp
/// dir not usable", or the system's text when the fallback folder cannot be made.
Result<std::filesystem::path> ensure_updater_temp_dir();
/// The same with the folders given (tests); also keeps the choice.
Result<std::filesystem::path> ensure_updater_temp_dir_with(const std::filesystem::path& system_temp,
                                                           const std::filesystem::path& cache_dir);

/// The folder chosen by the last `ensure_updater_temp_dir`, else the system's temporary folder.
std::filesystem::path updater_temp_dir();

}  // namespace korvane::updater
