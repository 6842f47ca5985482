#pragma once
/// The capture sources besides the main window: the default inbox, the iPhone capture folder
/// inside iCloud Drive, and the meeting companion (never offered here). Answers the interface's
/// questions about them and creates their folders; keeps no state, takes no lock.
///
/// Every folder comes from the user's profile folder alone (Windows `USERPROFILE`, elsewhere
/// `HOME`); without it none exists. Only Windows has an iCloud Drive folder we know of
/// ("iCloudDrive" in the profile folder); on other systems iCloud is reported as not supported
/// on this platform, which is also what a missing profile folder gives.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/folders.hpp"

namespace korvane::capture {

inline constexpr const char* kInboxFolderName = "Korvane Inbox";
inline constexpr const char* kICloudDriveFolderName = "iCloudDrive";
inline constexpr const char* kIPhoneCaptureFolderName = "Korvane-Erfassung";

/// The system whose forms apply and the environment the folders are read from.
struct SourceEnv {
  platform::Os os;
  platform::EnvLookup env;
};
/// The running system and the process environment.
SourceEnv system_source_env();

/// The status of one capture source. An unavailable record has both reasons and no path.
struct FeatureStatus {
  std::string key;
  bool available = false;
  std::optional<std::string> reason_de;
  std::optional<std::string> reason_en;
  std::optional<std::string> path;
};

/// Keys in declared order; absent optional fields are left out.
ordered_json to_json(const FeatureStatus& status);

FeatureStatus unavailable_feature(std::string key, std::string reason_de, std::string reason_en);

/// The user's profile folder: `USERPROFILE` on Windows, `HOME` elsewhere (set and not empty).
std::optional<std::filesystem::path> profile_dir(const SourceEnv& source);
/// The profile folder followed by "Korvane Inbox".
std::optional<std::filesystem::path> default_inbox_dir(const SourceEnv& source);
/// Windows: the profile folder followed by "iCloudDrive"; other systems have none.
std::optional<std::filesystem::path> icloud_drive_dir(const SourceEnv& source);

/// The default inbox's path as text, after creating it and its `Importiert` (errors ignored).
Result<std::string> resolve_inbox_path(const SourceEnv& source);
/// Creates the iPhone capture folder in the iCloud Drive folder and returns its path as text.
Result<std::string> setup_iphone_watch_folder(const SourceEnv& source);
FeatureStatus icloud_inbox_status(const SourceEnv& source);
/// Available wherever the meeting window can record (Linux, macOS); unavailable on Windows.
FeatureStatus meeting_companion_status(const SourceEnv& source);

}  // namespace korvane::capture
