#pragma once
/// The local runtime's IPC commands: the onboarding's LibreOffice installation and example
/// document.
///
/// Every handler runs to its end on the worker that calls it; the installation waits for winget
/// without a time limit. No state is kept between calls.

#include "core/dispatcher.hpp"

namespace korvane::runtime {

/// Every runtime command, for the dispatcher.
const core::CommandTable& runtime_commands();

}  // namespace korvane::runtime
