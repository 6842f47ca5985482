#pragma once
/// The framework's updater as the pages reach it: one `Updater` for the run, made at start-up
/// when the program runs from an installed program folder and kept in the updater's state
/// (updater/state.hpp); its two calls are rows of updater/commands.cpp.
///
/// An installed program folder is the folder of the running program file when neither it nor
/// any folder above it holds "CMakeCache.txt". A program started from a build folder is never
/// replaced by an update, so it offers none.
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

/// The updater's settings for `program`: the first configured feed, the built-in key, the
/// running version, the program's folder and file name, and the framework's data folder for the
/// update marker. None (with a log line saying why) when the program is not in an installed
/// program folder, or no feed, no usable key or no data folder is there.
std::optional<UpdaterConfig> updater_config_for(const config::AppConfig& config,
                                                const std::filesystem::path& program);

/// An updater whose restart asks `shell` to start the program in `config.install_dir` anew.
/// `shell` must outlive it.
std::unique_ptr<Updater> make_updater(platform::Shell& shell, UpdaterConfig config);

}  // namespace korvane::updater
