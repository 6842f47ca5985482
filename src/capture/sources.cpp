/*
 * Works out, from an operating system and an environment lookup, where the inbox and iCloud
 * folders lie, and turns the answer into paths, status records or error texts. The path functions
 * build on one another: the profile folder comes first, the inbox and iCloud Drive folders hang
 * below it, and a missing one is passed on as an empty optional. The status functions only look,
 * while resolve_inbox_path and setup_iphone_watch_folder also create folders. Setup and status
 * make the same iCloud checks in the same order, so they agree on when it can be used.
 */
#include "capture/sources.hpp"

#include <system_error>

#include "base/utf8.hpp"
#include "capture/inbox.hpp"
#include "capture/json_lines.hpp"

namespace korvane::capture {

namespace fs = std::filesystem;

namespace {

const char* const kNoProfileInboxError =
    "Home-Verzeichnis nicht ermittelbar ($HOME / %USERPROFILE% fehlt) -- Inbox-Pfad kann nicht "
    "abgeleitet werden";

// Status reasons; the setup error of the unsupported case lacks "offiziell".
const char* const kUnsupportedDe =
    "iCloud wird auf dieser Plattform nicht offiziell unterstützt. Lege stattdessen einen lokalen "
    "Watch-Ordner für die iPhone-Erfassung an.";
const char* const kUnsupportedEn =
    "iCloud is not officially supported on this platform. Create a local watch folder instead for "
    "iPhone capture.";
const char* const kUnsupportedSetupError =
    "iCloud wird auf dieser Plattform nicht unterstützt. Lege stattdessen einen lokalen "
    "Watch-Ordner für die iPhone-Erfassung an.";
const char* const kNotInstalledDe =
    "iCloud für Windows ist nicht installiert. Installiere es über den Microsoft Store und melde "
    "dich mit deiner Apple-ID an.";
const char* const kNotInstalledEn =
    "iCloud for Windows is not installed. Install it from the Microsoft Store and sign in with "
    "your Apple ID.";
const char* const kMeetingDe =
    "Terminbegleitung hängt an macOS-Audio und Calendar.app und ist auf Nicht-macOS v1 nicht "
    "verfügbar -- ein plattformübergreifender Windows- oder Linux-Meeting-Recorder ist als eigenes "
    "Vorhaben vorgesehen.";
const char* const kMeetingEn =
    "Meeting companion depends on macOS audio and Calendar.app and is not available on non-macOS "
    "v1 -- a cross-platform (Windows or Linux) meeting recorder is planned as a separate effort.";

// Lossy for a path whose bytes are not valid UTF-8, so folder work is done on the fs::path and the
// text is made last.
std::string path_text(const fs::path& path) { return utf8::decode_lossy(path.string()); }

// An existing directory, links followed; a regular file of that name counts as missing.
bool is_existing_directory(const fs::path& path) {
  // The error_code overload turns a failed look-up, such as one refused for lack of rights, into
  // false instead of an exception.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

SourceEnv system_source_env() { return SourceEnv{platform::os(), platform::process_env()}; }

ordered_json to_json(const FeatureStatus& status) {
  ordered_json out = ordered_json::object();
  out["key"] = status.key;
  out["available"] = status.available;
  if (status.reason_de) out["reason_de"] = *status.reason_de;
  if (status.reason_en) out["reason_en"] = *status.reason_en;
  if (status.path) out["path"] = *status.path;
  return out;
}

FeatureStatus unavailable_feature(std::string key, std::string reason_de, std::string reason_en) {
  return FeatureStatus{std::move(key), false, std::move(reason_de), std::move(reason_en),
                       std::nullopt};
}

std::optional<fs::path> profile_dir(const SourceEnv& source) {
  const char* name = source.os == platform::Os::Windows ? "USERPROFILE" : "HOME";
  auto value = source.env(name);
  // An empty value has to count as missing: an empty path joined with "Korvane Inbox" is a
  // relative path and would land in the working folder.
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> default_inbox_dir(const SourceEnv& source) {
  auto profile = profile_dir(source);
  if (!profile) return std::nullopt;
  return *profile / kInboxFolderName;
}

std::optional<fs::path> icloud_drive_dir(const SourceEnv& source) {
  if (source.os != platform::Os::Windows) return std::nullopt;
  auto profile = profile_dir(source);
  if (!profile) return std::nullopt;
  return *profile / kICloudDriveFolderName;
}

Result<std::string> resolve_inbox_path(const SourceEnv& source) {
  auto inbox = default_inbox_dir(source);
  // The one failure reported here; everything after it yields a path.
  if (!inbox) return fail(kNoProfileInboxError);
  return path_text(ensure_import_subfolder(*inbox));
}

FeatureStatus icloud_inbox_status(const SourceEnv& source) {
  auto drive = icloud_drive_dir(source);
  if (!drive) return unavailable_feature("icloud_inbox", kUnsupportedDe, kUnsupportedEn);
  if (!is_existing_directory(*drive)) {
    return unavailable_feature("icloud_inbox", kNotInstalledDe, kNotInstalledEn);
  }
  // Only the iCloud Drive folder has been checked, so the capture folder named here may not exist
  // until setup_iphone_watch_folder has run.
  return FeatureStatus{"icloud_inbox", true, std::nullopt, std::nullopt,
                       path_text(*drive / kIPhoneCaptureFolderName)};
}

Result<std::string> setup_iphone_watch_folder(const SourceEnv& source) {
  auto drive = icloud_drive_dir(source);
  if (!drive) return fail(kUnsupportedSetupError);
  // This check must come before the creation below: create_directories also makes missing parents,
  // so without it an "iCloudDrive" folder would appear on a machine without iCloud, and
  // icloud_inbox_status would report the source as available from then on.
  if (!is_existing_directory(*drive)) return fail(kNotInstalledDe);
  const fs::path folder = *drive / kIPhoneCaptureFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists is no error, so setup can be repeated. An error is also passed
  // over when the folder is there afterwards, since that is what the caller needs.
  if (ec && !is_existing_directory(folder)) {
    return fail("Ordner konnte nicht angelegt werden: " + os_error_text(ec.value()));
  }
  return path_text(folder);
}

FeatureStatus meeting_companion_status(const SourceEnv& source) {
  // The meeting window records through the web view and transcribes with the local speech
  // server, which Linux has; only the calendar look-ups need macOS, and they fail on their own.
  if (source.os == platform::Os::Windows) {
    return unavailable_feature("meeting_companion", kMeetingDe, kMeetingEn);
  }
  return FeatureStatus{"meeting_companion", true, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace korvane::capture
