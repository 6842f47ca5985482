#pragma once
/// The updater's IPC commands: the update check and install through the run's `Updater`
/// (updater/state.hpp), the temporary folder for downloads and the update-verification marker.
/// Every handler may block on the network or the disk; the dispatcher runs them on a worker.

#include "core/dispatcher.hpp"

namespace korvane::updater {

/// updater.check, updater.download_and_install, ensure_updater_temp_dir,
/// arm_update_verification, consume_update_verification.
const core::CommandTable& updater_commands();

}  // namespace korvane::updater
