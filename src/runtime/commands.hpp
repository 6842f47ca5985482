#pragma once
/// The local runtime's IPC commands: the onboarding's LibreOffice installation and example
/// document, the local GBrain's health check and its reranker and synthesis choices, the local
/// search servers' status, start, stop and installation, and the Ollama models' status and pull.
///
/// Every handler runs to its end on the worker that calls it: the installations, GBrain's runs
/// and the pull are waited for without a time limit, starts wait for the servers' health. The
/// local search servers' slots live in the runtime's part of the shared state.

#include "core/dispatcher.hpp"

namespace korvane::runtime {

/// Every runtime command, for the dispatcher.
const core::CommandTable& runtime_commands();

}  // namespace korvane::runtime
