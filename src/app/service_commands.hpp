#pragma once
/// The commands of the shell's own services: the updater's temporary folder and the
/// update-verification marker, the diagnostics report and the privacy status.

#include "app/dispatcher.hpp"

namespace korvane::app {

/// ensure_updater_temp_dir, arm_update_verification, consume_update_verification,
/// export_diagnostics, privacy_status.
const CommandTable& service_commands();

}  // namespace korvane::app
