/*
 * Collects pointers to the subsystems' command tables into one list for the dispatcher, and builds
 * the settings table on the spot with the engine's check plugged in. Names must be unique across
 * the listed tables, because the dispatcher aborts on a repeated one.
 */
#include "app/command_tables.hpp"

#include "app/commands.hpp"
#include "audio/commands.hpp"
#include "audio/meeting_commands.hpp"
#include "brain/commands.hpp"
#include "brain/engine_check.hpp"
#include "capture/commands.hpp"
#include "insights/commands.hpp"
#include "runtime/commands.hpp"
#include "integrations/commands.hpp"
#include "settings/commands.hpp"
#include "updater/commands.hpp"

namespace korvane::app {
namespace {

// The settings' connection tests run the engine, which sits above the settings.
const core::CommandTable& settings_commands() {
  // Built once, on the first call, and kept in static storage, since the dispatcher holds pointers
  // into the table.
  static const core::CommandTable table = [] {
    settings::CommandSite site;
    site.run_check = brain::engine_check_at();
    return settings::settings_commands_at(site);
  }();
  return table;
}

}  // namespace

std::vector<const core::CommandTable*> program_command_tables() {
  // One line per subsystem.
  return {
      &app_commands(),
      &settings_commands(),
      &capture::capture_commands(),
      &brain::brain_commands(),
      &updater::updater_commands(),
      &insights::insights_commands(),
      &runtime::runtime_commands(),
      &audio::audio_commands(),
      &audio::meeting_commands(),
      &integrations::integrations_commands(),
  };
}

}  // namespace korvane::app
