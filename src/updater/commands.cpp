/*
 * Puts the updater behind named commands that answer with JSON. Checking and installing go through
 * the run's `Updater` in the shared state and fail with the stored reason when there is none,
 * while the folder and verification commands work without it. A null answer means success with
 * nothing to report.
 */
#include "updater/commands.hpp"

#include "config/app_config.hpp"
#include "core/command_steps.hpp"
#include "updater/state.hpp"
#include "updater/updater_service.hpp"
#include "updater/updater_verify.hpp"

namespace korvane::updater {
namespace {

using core::CommandContext;

Error no_updater(const UpdaterState& state) {
  return fail("updates are not available: " + state.unavailable);
}

Result<json> check_command(CommandContext& ctx) {
  Updater* updater = state_of(ctx.app).updater.get();
  if (!updater) return no_updater(state_of(ctx.app));
  KORVANE_TRY(found, updater->check());
  // Nothing found is a success with null, which a caller can tell from a failed check.
  if (!*found) return json(nullptr);
  return json(update_info_to_json(**found));
}

Result<json> download_and_install_command(CommandContext& ctx) {
  Updater* updater = state_of(ctx.app).updater.get();
  if (!updater) return no_updater(state_of(ctx.app));
  platform::Shell& shell = ctx.app.shell;
  const std::string window(ctx.window);
  // The callback refers to this function's locals, so it must not run after `download_and_install`
  // has returned.
  KORVANE_TRY(installed, updater->download_and_install([&](const UpdateProgress& progress) {
    shell.emit_to(window, kUpdaterProgressEvent, json(update_progress_to_json(progress)),
                  platform::Delivery::DropUnlessListened);
  }));
  return json(nullptr);
}

Result<json> ensure_temp_dir_command(CommandContext&) {
  KORVANE_TRY(dir, ensure_updater_temp_dir());
  return json(nullptr);
}

Result<json> arm_verification_command(CommandContext& ctx) {
  // Without the argument the command ends here and arms nothing.
  KORVANE_TRY(version, ctx.args.string("expectedVersion"));
  if (auto armed = arm_update_verification(ctx.app.config.identifier, *version); !armed.ok()) {
    return Error{armed.error()};
  }
  return json(nullptr);
}

Result<json> consume_verification_command(CommandContext& ctx) {
  KORVANE_TRY(outcome, consume_update_verification(ctx.app.config.identifier, ctx.app.config.version_text));
  if (!*outcome) return json(nullptr);
  return json(update_verification_to_json(**outcome));
}

}  // namespace

const core::CommandTable& updater_commands() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const core::CommandTable table = {
      // The update itself.
      {"updater.check", check_command},
      {"updater.download_and_install", download_and_install_command},
      // Downloads and the check after the restart.
      {"ensure_updater_temp_dir", ensure_temp_dir_command},
      {"arm_update_verification", arm_verification_command},
      {"consume_update_verification", consume_verification_command},
  };
  return table;
}

}  // namespace korvane::updater
