#pragma once
/// The framework's updater as the pages reach it: one `Updater` for the run, made at start-up
/// when the program runs from an installed program folder and kept in the updater's state
/// (updater/state.hpp); its two calls are rows of updater/commands.cpp.
///
/// An installed program folder is the folder of the running program file when neither it nor
/// any folder above it holds "CMakeCache.txt". A program started from a build folder is never
/// replaced by an update, so it offers none. Nor does one that the package system installed
/// (its file is in the dpkg file list of the "korvane" package): the package manager updates
/// it. And since an update removes the old folder whole, a folder that holds anything but the
/// program's own files (say the program was installed into ~/.local) offers none either.
///
/// "updater.check" answers null or the update found ({"version", "currentVersion", "body",
/// "date"}). "updater.download_and_install" installs the update of the last check, sends each
/// progress step to the calling window as the event "updater-progress" (to pages that listen
/// already; payloads as `update_progress_to_json`), answers null and restarts the program from
/// its folder. Both wait for the network: like every command they run on a worker thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "config/app_config.hpp"
#include "platform/shell.hpp"
#include "updater/updater.hpp"

namespace korvane::updater {

inline constexpr const char* kUpdaterProgressEvent = "updater-progress";

/// The file of the running program (through /proc/self/exe); empty when it cannot be found.
std::filesystem::path running_program_path();

/// The installed program folder that `program` sits in, or none (see above). `program` must be
/// an absolute path.
std::optional<std::filesystem::path> install_dir_of(const std::filesystem::path& program);

inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

/// Whether the dpkg file list of `package` in `dpkg_info` names `program` (or a path to the same
/// file).
bool installed_by_package_system(const std::filesystem::path& program, const std::string& package,
                                 const std::filesystem::path& dpkg_info = kDpkgInfoDir);

/// The first file in `install_dir` that is none of the program folder's own (the program
/// `program_name`, korvane-guard, icon-128.png, skill/, the desktop entry, icons and metainfo under share/),
/// relative to it; none when there is no such file. Fails when the folder cannot be read.
Result<std::optional<std::filesystem::path>> foreign_file_in(
    const std::filesystem::path& install_dir, const std::string& program_name);

/// The updater's settings for `program`: the first configured feed, the built-in key, the
/// running version, the program's folder and file name, and the framework's data folder for the
/// update marker. Fails (with a log line) with the reason when the program is not in an
/// installed program folder, the package system installed it, its folder holds other files,
/// or no feed, no usable key or no data folder is there.
Result<UpdaterConfig> updater_config_for(const config::AppConfig& config,
                                         const std::filesystem::path& program,
                                         const std::filesystem::path& dpkg_info = kDpkgInfoDir);

/// End-to-end tests only: the feed, key and certificate authority of a local test server from
/// KORVANE_E2E_UPDATER_ENDPOINT, KORVANE_E2E_UPDATER_PUBKEY (the key in any form minisign.hpp
/// reads) and
/// KORVANE_E2E_UPDATER_CA. The program applies them only in builds with assertions, under
/// --automation with the automation test commands wanted; a release build has no such door.
void apply_e2e_updater_settings(UpdaterConfig& config);

/// An updater whose restart asks `shell` to start the program in `config.install_dir` anew.
/// `shell` must outlive it.
std::unique_ptr<Updater> make_updater(platform::Shell& shell, UpdaterConfig config);

}  // namespace korvane::updater
