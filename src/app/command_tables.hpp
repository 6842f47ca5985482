#pragma once
/// The program's command tables, one per subsystem, each in its `<subsystem>/commands.cpp`.

#include <vector>

#include "core/dispatcher.hpp"

namespace korvane::app {

/// Every table the dispatcher serves in a normal run.
std::vector<const core::CommandTable*> program_command_tables();

}  // namespace korvane::app
