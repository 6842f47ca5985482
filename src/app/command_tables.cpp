#include "app/command_tables.hpp"

#include "app/quicknote.hpp"
#include "app/screenshot.hpp"
#include "app/service_commands.hpp"
#include "app/windows.hpp"
#include "audio/commands.hpp"
#include "brain/commands.hpp"
#include "capture/commands.hpp"
#include "capture/context.hpp"
#include "settings/commands.hpp"

namespace korvane::app {

std::vector<const CommandTable*> program_command_tables() {
  // One line per subsystem.
  return {
      &window_commands(),
      &settings::settings_commands(),
      &capture::capture_commands(),
      &capture::context_commands(),
      &service_commands(),
      &brain::brain_commands(),
      &quicknote_commands(),
      &screenshot_commands(),
      &audio::audio_commands(),
  };
}

const CommandTable& automation_test_commands() {
  static const CommandTable table = {
      {"automation_emit",
       [](CommandContext& ctx) -> Result<json> {
         auto event = ctx.args.string("event");
         if (!event) return Error{event.error()};
         auto payload = ctx.args.value("payload");
         if (!payload) return Error{payload.error()};
         auto target = ctx.args.optional_string("target");
         if (!target) return Error{target.error()};
         if (*target) {
           ctx.app.shell.emit_to(**target, *event, *payload);
         } else {
           ctx.app.shell.emit(*event, *payload);
         }
         return json(nullptr);
       }},
      {"automation_open_window",
       [](CommandContext& ctx) -> Result<json> {
         auto label = ctx.args.string("label");
         if (!label) return Error{label.error()};
         auto page = ctx.args.string("page");
         if (!page) return Error{page.error()};
         platform::WindowSpec spec;
         spec.label = *label;
         spec.page = *page;
         spec.title = *label;
         AppHandle app = ctx.app;
         app.shell.post([app, spec] { (void)app.shell.build_window(spec); });
         return json(nullptr);
       }},
  };
  return table;
}

}  // namespace korvane::app
