// The korvane program: assembles the application and runs it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/command_tables.hpp"
#include "app/commands.hpp"
#include "app/lifecycle.hpp"
#include "app/state.hpp"
#include "app/windows.hpp"
#include "audio/state.hpp"
#include "config/app_config.hpp"
#include "core/dispatcher.hpp"
#include "gtk/gtk_shell.hpp"
#include "platform/child_guard.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/memory.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "platform/web_drawing.hpp"
#include "runtime/onboarding.hpp"
#include "settings/prefetch.hpp"
#include "settings/storage.hpp"
#include "updater/updater_service.hpp"

namespace korvane {
namespace {

// The end-to-end tests' own commands answer only under automation and with the variable set.
bool automation_test_commands_wanted(int argc, char** argv) {
  const auto launch = platform::split_launch_arguments(std::vector<std::string>(argv + 1, argv + argc), {});
  return launch.automation && platform::env_text("KORVANE_AUTOMATION_TEST_COMMANDS") == "1";
}

int run(int argc, char** argv) {
  // Before any thread: both change the environment that WebKit's processes inherit.
  platform::set_web_process_allocator();
  platform::choose_web_drawing_at_start();
  // A child that goes away while we write to it must not end the program.
  platform::ignore_sigpipe();
  settings::set_local_brain_probe(runtime::probe_local_brain_stdio_url);
  // A first start writes the default settings, which need the local runtime probe (child
  // processes): it runs beside the window's start instead of on the main thread at set-up.
  if (std::error_code ec; !std::filesystem::exists(settings::settings_file_path(), ec)) {
    settings::prefetch_local_brain_stdio_url();
  }

  gtk::GtkShell shell;

  app::SharedState state;
  config::AppConfig config = app::build_config_or_exit();
  core::AppHandle handle{shell, state, config};

  // Found before anything can replace the program folder, and before any command runs.
  auto settings = updater::updater_config_for(config, updater::running_program_path());
#ifndef NDEBUG
  if (automation_test_commands_wanted(argc, argv)) {
    audio::apply_e2e_speech_settings(state.audio.transcribe_server);
  }
#endif
  if (settings.ok()) {
#ifndef NDEBUG
    if (automation_test_commands_wanted(argc, argv)) updater::apply_e2e_updater_settings(*settings);
#endif
    state.updater.updater = updater::make_updater(shell, std::move(*settings));
  } else {
    state.updater.unavailable = settings.error();
  }

  auto tables = app::program_command_tables();
  if (automation_test_commands_wanted(argc, argv)) tables.push_back(&app::automation_test_commands());
  const core::Dispatcher dispatcher(tables);

  shell.install(gtk::ShellHooks{
      .setup =
          [handle] {
            // Only the instance that runs starts a guard; a second launch hands over and ends.
            platform::start_child_guard(platform::guard_program_beside(updater::running_program_path()));
            return app::app_setup(handle);
          },
      .second_instance =
          [handle](std::vector<std::string> args, std::filesystem::path cwd) {
            app::on_second_instance(handle, std::move(args), cwd);
          },
      .hide_on_close = [](const std::string& label) { return app::hides_on_close(label); },
      .exit = [&state] { app::on_exit(state); },
      .invoke = [&dispatcher, handle](const std::string& command, const json& args,
                                      const std::vector<JsonKeyPath>& repeated_keys,
                                      const std::string& window, core::SharedJsonText* text) {
        core::AppHandle caller = handle;  // one per call: workers run side by side
        return dispatcher.dispatch(caller, core::Call{command, args, window, repeated_keys}, text);
      },
  });

  const int code = shell.run(config, argc, argv);
  // Push sessions, data jobs, questions and every other engine run end with the program, with
  // all they started. Only now, with the windows gone: their readers wake up and must find
  // nothing left to tell.
  platform::kill_tracked_runs();
  // The shared state lives as long as the process: detached session readers may still use it.
  // So the process ends here, without unwinding what those threads may still touch.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) { return korvane::run(argc, argv); }
