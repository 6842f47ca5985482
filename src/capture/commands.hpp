#pragma once
/// The IPC commands of the push pipeline that the dispatcher serves from a table: the history,
/// the retry, the MCP access log, the capture sources, the data jobs and the Notes import. The
/// four session commands (start, automatic start, decision, cancel) reach the pipeline through
/// `push_sessions()` (capture/pipeline.hpp).

#include "app/dispatcher.hpp"

namespace korvane::capture {

const app::CommandTable& capture_commands();

}  // namespace korvane::capture
