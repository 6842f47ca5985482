#pragma once
/// The self-updater: asks the update feed for a newer version, downloads its package, checks
/// the package's minisign signature against the built-in key and only then replaces the program
/// folder and restarts.
///
/// The feed is a JSON manifest fetched over HTTPS:
///   {"version": "0.73.0", "notes": "…", "pub_date": "…",
///    "platforms": {"linux-x86_64": {"url": "https://…/korvane.tar.gz",
///                                   "signature": "<minisign signature file, or its Base64>"}}}
/// Every request runs through curl (HTTPS only, also after redirects; no shell, no curlrc), with
/// the system proxy. A package is a gzip-compressed tar archive of the program folder's content
/// (see update_package.hpp); it must hold the program itself.
///
/// Installing unpacks the verified package into a folder beside the program folder and swaps
/// the two with one rename, writes the update-verification marker, removes the old folder and
/// calls the restart callback. Any failure before that leaves the disk as it was: the download
/// and the unpacked copy are removed, the program folder and the marker are untouched (a marker
/// that cannot be written swaps the old folder back).
///
/// Everything here blocks while curl runs: call it from a worker thread, never the GUI thread.
/// Error texts are English, like the rest of the update commands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::updater {

/// The manifest key of this machine's packages: "linux-x86_64", "linux-aarch64", ….
std::string update_target();

struct UpdaterConfig {
  std::string endpoint;        ///< HTTPS address of the manifest
  std::string public_key;      ///< minisign public key (the configuration's Base64 form or a key file)
  std::string current_version; ///< the running program's version
  std::filesystem::path install_dir;  ///< the program's own folder, replaced by an install
  std::string program_name = "korvane";  ///< must be an executable file at the package's top
  std::filesystem::path marker_dir;   ///< the framework's data folder (pending_update.json)
  std::string target = update_target();
  /// Tests only: the certificate authority curl trusts instead of the system's.
  std::optional<std::filesystem::path> test_ca_file;
};

/// An available update, as the manifest describes it.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

/// {"version", "currentVersion", "body" (the notes), "date"} for the page.
ordered_json update_info_to_json(const UpdateInfo& info);

struct UpdateProgress {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  ///< Started: the size when the server says it
  std::uint64_t chunk_length = 0;               ///< Progress: bytes received in this step
};

/// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":
/// {"chunkLength":n}}, {"event":"Finished"}.
ordered_json update_progress_to_json(const UpdateProgress& progress);

using UpdateProgressFn = std::function<void(const UpdateProgress&)>;

/// Reads a manifest and picks the package for `target`. `current_version` fills the info's field.
Result<UpdateInfo> parse_update_manifest(std::string_view text, std::string_view target,
                                         std::string_view current_version);

/// Fetches the manifest: the update when its version is newer than the running one, else none.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config);

/// Downloads, verifies and installs `info` (see above). Does not restart.
Status download_and_install(const UpdaterConfig& config, const UpdateInfo& info,
                            const UpdateProgressFn& progress);

/// The updater service the framework commands use: remembers the update found by the last check
/// and installs that one. Safe from any thread; one install runs at a time.
class Updater {
 public:
  /// `restart` is called on the installing thread after a successful install; the frame posts
  /// the actual restart to its main loop.
  Updater(UpdaterConfig config, std::function<void()> restart);

  Result<std::optional<UpdateInfo>> check();
  /// Installs the update of the last check, then calls `restart`. Fails with "no update is
  /// pending" when the last check found none.
  Status download_and_install(const UpdateProgressFn& progress);

 private:
  UpdaterConfig config_;
  std::function<void()> restart_;
  std::mutex mutex_;
  std::optional<UpdateInfo> pending_;
  bool installing_ = false;
};

}  // namespace korvane::updater
