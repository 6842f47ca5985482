#pragma once
/// The local runtime's IPC commands: the onboarding's LibreOffice installation and example
/// document, the local GBrain's health check and its reranker and synthesis choices.
///
/// Every handler runs to its end on the worker that calls it; the installation and GBrain's runs
/// are waited for without a time limit. No state is kept between calls.

#include "core/dispatcher.hpp"

namespace korvane::runtime {

/// Every runtime command, for the dispatcher.
const core::CommandTable& runtime_commands();

}  // namespace korvane::runtime
