#pragma once
/// The program's command tables, one per subsystem.

#include <vector>

#include "app/dispatcher.hpp"

namespace korvane::app {

/// Every table the dispatcher serves in a normal run.
std::vector<const CommandTable*> program_command_tables();

/// Commands for the end-to-end tests only: emit an event from the backend, build a window under
/// any label. Served only when the program runs under automation with
/// KORVANE_AUTOMATION_TEST_COMMANDS=1 (see main.cpp); never part of a normal run.
const CommandTable& automation_test_commands();

}  // namespace korvane::app
