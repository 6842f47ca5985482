/*
 * Binds command names to handlers that read their arguments from the context, call into the
 * window, quick note, diagnostics or privacy code, and answer JSON, null where there is nothing to
 * report. The rows sit in two static tables, one for a normal run and one for automation, so the
 * second is served only where a caller adds it. Handlers keep nothing between calls; lasting state
 * is reached through `ctx.app`.
 */
#include "app/commands.hpp"

#include "app/diagnostics.hpp"
#include "app/privacy.hpp"
#include "app/quicknote.hpp"
#include "app/screenshot.hpp"
#include "app/state.hpp"
#include "app/windows.hpp"
#include "audio/state.hpp"
#include "brain/engine_command.hpp"
#include "core/command_steps.hpp"
#include "runtime/state.hpp"
#include "config/app_config.hpp"
#include "runtime/environment_check.hpp"
#include "runtime/brain_status.hpp"
#include "settings/storage.hpp"

namespace korvane::app {
namespace {

using core::AppHandle;
using core::CommandContext;
using core::CommandHandler;

// A row that runs `operation` with the handle and answers null.
CommandHandler answering_null(void (*operation)(AppHandle)) {
  // The function pointer is captured by value, so the handler stays valid after this function
  // returns. The operation returns nothing, so a failure inside it reaches the page only as an
  // exception, which the dispatcher turns into an error.
  return [operation](CommandContext& ctx) -> Result<json> {
    operation(ctx.app);
    return json(nullptr);
  };
}

Result<json> quit_app(CommandContext& ctx) {
  ctx.app.shell.exit(0);
  return json(nullptr);
}

Result<json> quick_note_command(CommandContext& ctx) {
  KORVANE_TRY(text, ctx.args.string("text"));
  KORVANE_TRY(note_type, ctx.args.optional_string("noteType"));
  KORVANE_TRY(answer, quick_note(*text, *note_type));
  return json(std::move(*answer));
}

Result<json> open_quicknote_window_command(CommandContext& ctx) {
  KORVANE_TRY(initial_type, ctx.args.optional_string("initialType"));
  open_quicknote_window(ctx.app, std::move(*initial_type));
  return json(nullptr);
}

Result<json> quicknote_take_type_command(CommandContext& ctx) {
  return json(quicknote_take_type(ctx.app.state.quicknote_type));
}

Result<json> export_diagnostics_command(CommandContext& ctx) {
  KORVANE_TRY(target, ctx.args.string("target"));
  // `configuration`, `settings_file` and `log_path` stay unset, which makes the gathering step use
  // the program's own settings.json and the engine log in the state folder.
  DiagnosticsSources sources;
  sources.version = ctx.app.config.version_text;
  sources.bundle = ctx.app.config.product_name;
  sources.engine_python_path = [] { return brain::engine_python_path(); };
  sources.bundled_python_path = [] { return brain::bundled_python_path(); };
  sources.engine_script_path = [] { return brain::engine_script_path(); };
  sources.check_environment = [] {
    const auto check = runtime::check_environment(runtime::system_discovery(), brain::engine_python_path());
    // The six flags are passed by position, so their order must match the fields of
    // `EnvironmentFacts`: being bools, two swapped values would still compile and put a wrong
    // answer in the report.
    return EnvironmentFacts{check.quick_action_installed, check.quick_action_current, check.soffice,
                            check.pdftotext, check.claude, check.brew};
  };
  sources.local_brain_status = [] {
    const auto status = runtime::local_brain_status(runtime::system_discovery());
    return LocalBrainFacts{status.bun, status.gbrain, status.initialized, status.version};
  };
  KORVANE_TRY(written, export_diagnostics(*target, sources));
  return json(*written);
}

Result<json> privacy_status_command(CommandContext& ctx) {
  PrivacyProbes probes;
  // The probe below captures the server state by reference, so it sees the state as it is when the
  // probe is called, not when it was made.
  auto& speech = audio::state_of(ctx.app).transcribe_server;
  probes.transcribe_running = [&speech] { return audio::transcribe_status(speech).running; };
  auto& search = runtime::state_of(ctx.app).llama_servers;
  probes.local_search_running = [&search] {
    const auto status = runtime::local_search_status(search);
    return std::pair{status.embed_running, status.rerank_running};
  };
  return json(privacy_status(settings::load_settings(), probes));
}

Result<json> start_meeting_for_event(CommandContext& ctx) {
  KORVANE_TRY(title, ctx.args.string("title"));
  KORVANE_TRY(participants, ctx.args.string_list("participants"));
  open_meeting_window(ctx.app);
  // To every window, after the window's build (both go through the main loop in order), so a
  // new meeting page gets it once it listens.
  ctx.app.shell.emit("meeting-prefill", json{{"participants", *participants}, {"title", *title}});
  return json(nullptr);
}

Result<json> automation_emit(CommandContext& ctx) {
  KORVANE_TRY(event, ctx.args.string("event"));
  KORVANE_TRY(payload, ctx.args.value("payload"));
  KORVANE_TRY(target, ctx.args.optional_string("target"));
  // Tests whether a target is present: the first `*` unwraps the read's result, the second the
  // optional inside it. Without a target the event goes out with no window named.
  if (*target) {
    ctx.app.shell.emit_to(**target, *event, *payload);
  } else {
    ctx.app.shell.emit(*event, *payload);
  }
  return json(nullptr);
}

Result<json> automation_open_window(CommandContext& ctx) {
  KORVANE_TRY(label, ctx.args.string("label"));
  KORVANE_TRY(page, ctx.args.string("page"));
  platform::WindowSpec spec;
  spec.label = *label;
  spec.page = *page;
  spec.title = *label;
  // The posted task gets copies of the handle and the spec, because `ctx` belongs to this call and
  // may be gone when the task runs. The null answer does not wait for the build and says nothing
  // about its outcome.
  AppHandle app = ctx.app;
  app.shell.post([app, spec] { (void)app.shell.build_window(spec); });
  return json(nullptr);
}

}  // namespace

const core::CommandTable& app_commands() {
  // Static, because the dispatcher stores pointers to these rows, not copies; they must neither
  // move nor change while a dispatcher uses them.
  static const core::CommandTable table = {
      // Windows.
      {"show_main_window", answering_null(core::show_main_window)},
      {"open_meeting_window", answering_null(open_meeting_window)},
      {"open_context_window", answering_null(open_context_window)},
      {"start_meeting_for_event", start_meeting_for_event},
      {"quit_app", quit_app},
      // The quick note.
      {"quick_note", quick_note_command},
      {"open_quicknote_window", open_quicknote_window_command},
      {"quicknote_take_type", quicknote_take_type_command},
      // Screen capture.
      {"capture_screenshot_cmd", answering_null(start_screenshot_capture)},
      // Reports on the program.
      {"export_diagnostics", export_diagnostics_command},
      {"privacy_status", privacy_status_command},
  };
  return table;
}

const core::CommandTable& automation_test_commands() {
  static const core::CommandTable table = {
      {"automation_emit", automation_emit},
      {"automation_open_window", automation_open_window},
  };
  return table;
}

}  // namespace korvane::app
