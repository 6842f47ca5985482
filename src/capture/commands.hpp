#pragma once
/// Capture's IPC commands, one table: the push sessions (start, automatic start, decision,
/// cancel), the files waiting for the main window, the history and its retry, the MCP access
/// log, the capture sources, the data jobs, the Notes import and the context chip's topic.
///
/// Each handler reads its arguments in the order of its row (the first that cannot be read is
/// the answer, before anything starts) and hands them to its module. Safe from any thread.

#include "capture/sources.hpp"
#include "core/dispatcher.hpp"

namespace korvane::capture {

/// Every capture command, the sources read from the running system.
const core::CommandTable& capture_commands();
/// The same table with the capture sources read from `source` (tests).
core::CommandTable capture_commands_at(SourceEnv source);

}  // namespace korvane::capture
