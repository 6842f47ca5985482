#include "app/service_commands.hpp"

#include "app/diagnostics.hpp"
#include "app/privacy.hpp"
#include "app/updater_verify.hpp"
#include "audio/speech_server.hpp"
#include "settings/storage.hpp"

namespace korvane::app {
namespace {

Result<json> ensure_updater_temp_dir_command(CommandContext&) {
  auto dir = ensure_updater_temp_dir();
  if (!dir.ok()) return Error{dir.error()};
  return json(nullptr);
}

Result<json> arm_update_verification_command(CommandContext& ctx) {
  auto version = ctx.args.string("expectedVersion");
  if (!version) return Error{version.error()};
  if (auto armed = arm_update_verification(ctx.app.config.identifier, *version); !armed.ok()) {
    return Error{armed.error()};
  }
  return json(nullptr);
}

Result<json> consume_update_verification_command(CommandContext& ctx) {
  auto outcome = consume_update_verification(ctx.app.config.identifier, ctx.app.config.version_text);
  if (!outcome.ok()) return Error{outcome.error()};
  if (!*outcome) return json(nullptr);
  return json(update_verification_to_json(**outcome));
}

Result<json> export_diagnostics_command(CommandContext& ctx) {
  auto target = ctx.args.string("target");
  if (!target) return Error{target.error()};
  DiagnosticsSources sources;
  sources.version = ctx.app.config.version_text;
  sources.bundle = ctx.app.config.product_name;
  // Still to come from their subsystems: the engine's interpreter and script paths, the
  // environment check and the local GBrain status. Unset, they show as empty or "nein".
  auto written = export_diagnostics(*target, sources);
  if (!written.ok()) return Error{written.error()};
  return json(*written);
}

Result<json> privacy_status_command(CommandContext& ctx) {
  // The local search servers do not exist yet: without their probe they count as not running.
  PrivacyProbes probes;
  auto& speech = ctx.app.state.transcribe_server;
  probes.transcribe_running = [&speech] { return audio::transcribe_status(speech).running; };
  return json(privacy_status(settings::load_settings(), probes));
}

}  // namespace

const CommandTable& service_commands() {
  static const CommandTable table = {
      {"ensure_updater_temp_dir", ensure_updater_temp_dir_command},
      {"arm_update_verification", arm_update_verification_command},
      {"consume_update_verification", consume_update_verification_command},
      {"export_diagnostics", export_diagnostics_command},
      {"privacy_status", privacy_status_command},
  };
  return table;
}

}  // namespace korvane::app
