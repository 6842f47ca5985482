#pragma once
/// The local runtime's IPC commands: the local search servers' status, start, stop and
/// installation, and the Ollama models' status and pull.
///
/// Every handler runs to its end on the worker that calls it: starts wait for the servers'
/// health, installations for their downloads, the pull for Ollama without a time limit.

#include "core/dispatcher.hpp"

namespace korvane::runtime {

/// Every runtime command, for the dispatcher.
const core::CommandTable& runtime_commands();

}  // namespace korvane::runtime
