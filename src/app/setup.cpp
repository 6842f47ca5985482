#include "app/setup.hpp"

#include <sys/stat.h>

#include <thread>

#include "app/app_menu.hpp"
#include "app/deep_link.hpp"
#include "app/lifecycle.hpp"
#include "app/shortcuts.hpp"
#include "app/tray.hpp"
#include "audio/state.hpp"
#include "audio/voice_memo.hpp"
#include "base/utf8.hpp"
#include "capture/context_agent.hpp"
#include "capture/history.hpp"
#include "capture/inbox.hpp"
#include "capture/start_files.hpp"
#include "capture/voice_memo.hpp"
#include "insights/aha.hpp"
#include "insights/digest.hpp"
#include "insights/dream.hpp"
#include "insights/followups.hpp"
#include "insights/report_scheduler.hpp"
#include "integrations/state.hpp"
#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "runtime/llama.hpp"
#include "runtime/state.hpp"
#include "settings/storage.hpp"

namespace korvane::app {
namespace {

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The background work of the other subsystems, each with its own copy of the handle, in this
// order: the threads of the inbox watcher, the dream and digest schedulers and the context agent;
// the aha first-seen marker, written on this thread; the threads of the follow-up reminders and
// the report scheduler; the MCP HTTP server, started on this thread; the local search servers,
// when the settings ask for them, and last the local speech server, when it is due, each on a
// thread of its own.
void start_background_work(core::AppHandle app, const SetupSources& sources,
                           const settings::Settings& settings) {
  if (sources.start_inbox_watcher) sources.start_inbox_watcher(app);
  if (sources.start_dream_scheduler) sources.start_dream_scheduler(app);
  if (sources.start_digest_scheduler) sources.start_digest_scheduler(app);
  if (sources.start_context_agent) sources.start_context_agent(app);
  if (sources.record_aha_first_seen) sources.record_aha_first_seen(app);
  if (sources.start_followup_reminders) sources.start_followup_reminders(app);
  if (sources.start_report_scheduler) sources.start_report_scheduler(app);
  if (sources.start_mcp_http) sources.start_mcp_http(app);
  if (sources.autostart_local_search) sources.autostart_local_search(app, settings);
  if (speech_server_due(settings, sources.data_dir())) {
    std::thread([app] { audio::transcribe_server_thread(audio::state_of(app).transcribe_server); })
        .detach();
  }
}

}  // namespace

bool speech_server_due(const settings::Settings& settings, const std::filesystem::path& data_dir) {
  if (utf8::trim(settings.synthesis_provider) != "bundled") return false;
  return names_regular_file(runtime::llama_server_exe_path_in(data_dir)) &&
         names_regular_file(runtime::llama_model_path_in(data_dir, audio::kSpeechModelFile)) &&
         names_regular_file(runtime::llama_model_path_in(data_dir, audio::kSpeechEncoderFile));
}

SetupSources SetupSources::program() {
  return {[] { return settings::load_settings_without_probe(); },
          [] { return platform::app_dir(platform::AppDirKind::Data); },
          capture::start_inbox_watcher,
          [](core::AppHandle app) { insights::start_digest_scheduler(app.shell); },
          capture::start_context_agent,
          [](core::AppHandle app) { insights::start_followup_reminders(app.shell); },
          [](core::AppHandle app) {
            // The one start-up change of the backend's own: refused over a settings.json that does
            // not load, which the user is told once.
            if (auto started = integrations::start_mcp_http(integrations::state_of(app)); !started) {
              app.shell.notify("Korvane", started.error());
            }
          },
          [](core::AppHandle) { insights::record_aha_first_seen(); },
          [](core::AppHandle app) { insights::start_report_scheduler(app.shell); },
          [](core::AppHandle) { insights::start_dream_scheduler(); },
          [](core::AppHandle app, const settings::Settings& settings) {
            runtime::autostart_local_search(runtime::state_of(app).llama_servers, settings);
          },
          [](core::AppHandle app, std::function<void()> work) {
            app.state.startup_work.run(std::move(work));
          },
          [] { std::thread([] { capture::read_history_text(); }).detach(); }};
}

Status app_setup(core::AppHandle app) {
  // Voice memos of push sessions are transcribed by the local speech server.
  capture::set_voice_memo_transcriber(
      [](core::AppHandle& handle, const std::string& audio_path, const std::string& language) {
        return audio::transcribe_voice_memo(audio::state_of(handle).transcribe_server, audio_path,
                                            language);
      });
  return app_setup_with(app, SetupSources::program());
}

Status app_setup_with(core::AppHandle app, const SetupSources& sources) {
  if (auto menu = build_app_menu(app); !menu) return menu;
  const settings::Settings settings = sources.load_settings();
  if (auto tray = build_tray(app, settings); !tray) return tray;
  // From here on nothing fails set-up.
  if (sources.warm_history) sources.warm_history();

  capture::handle_start_args(app, app.shell.start_arguments());

  register_global_shortcuts(app, settings, sources.load_settings);

  dispatch_launch_links(app, app.shell.launch_deep_links());
  app.shell.listen_deep_links([app](const std::string& payload) { on_deep_link_event(app, payload); });

  auto background = [app, sources, settings] { start_background_work(app, sources, settings); };
  if (sources.run_off_main_thread) {
    sources.run_off_main_thread(app, std::move(background));
  } else {
    background();
  }
  return {};
}

}  // namespace korvane::app
