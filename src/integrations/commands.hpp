#pragma once
/// The integrations' IPC commands: the skill files, the assistants' MCP registration, the
/// desktop extension package, the MCP HTTP server's status, restart and token, the macOS
/// services, the print service and the share line, and the uninstaller.
///
/// Every handler runs to its end on the worker that calls it (a restart waits for the old server
/// to end and the new one to start). No state is kept between calls but the server's slots.

#include "core/dispatcher.hpp"

namespace korvane::integrations {

/// Every integrations command, for the dispatcher.
const core::CommandTable& integrations_commands();

}  // namespace korvane::integrations
