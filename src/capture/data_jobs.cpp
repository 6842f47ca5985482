#include "capture/data_jobs.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/engine_launch.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::capture {
namespace {

std::atomic<std::size_t> g_running_readers{0};

bool reports_end(const json& value) {
  if (!value.is_object()) return false;
  const auto it = value.find("event");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "done";
}

}  // namespace

Status run_data_job(core::AppHandle app, const std::vector<std::string>& args,
                    std::function<void()> on_end) {
  std::unique_ptr<platform::OutputPipe> out;
  auto read_stop = state_of(app).data.engine.start_alone(
      [&args, &out]() -> Result<platform::Child> {
        const settings::Settings current = settings::load_settings();
        brain::EngineStart start = push_engine_start(
            args, settings::engine_env_for_profile(current, current.default_gbrain));
        start.err = platform::Stdio::Null;
        auto child = brain::start_engine(start);
        if (!child) {
          log_line("run_data_job", "engine start failed", child.error());
          return Error{"Engine nicht startbar: " + child.error()};
        }
        out = child->take_output();
        if (!out) return Error{"kein stdout"};  // the dropped Child kills and reaps it
        return child;
      },
      kDataJobBusyText);
  if (!read_stop) return Error{read_stop.error()};
  out->stop_when(*read_stop);

  ++g_running_readers;
  std::thread(relay_data_events, app, std::move(out), std::move(on_end)).detach();
  return {};
}

bool relay_data_lines(platform::Shell& shell, platform::OutputPipe& out, std::optional<json>* held_done) {
  bool ended = false;
  while (auto line = out.read_line()) {
    // A file name with a stray byte must not end the relay, and with it the job's events.
    auto value = utf8::is_valid(*line) ? parse_json(*line) : parse_json(utf8::decode_lossy(*line));
    if (!value) continue;
    if (reports_end(*value)) {
      ended = true;
      if (held_done) {
        *held_done = std::move(*value);
        continue;
      }
    }
    shell.emit(kDataEvent, std::move(*value));
  }
  return ended;
}

void relay_data_events(core::AppHandle app, std::unique_ptr<platform::OutputPipe> out,
                       std::function<void()> on_end) {
  // The engine's own "done" goes out once the slot is free: a page that starts the next job on
  // it must not meet the busy text while the reader still drains what the engine left.
  std::optional<json> done;
  relay_data_lines(app.shell, *out, &done);
  if (out->stopped()) {
    // Cancelled. What the engine wrote before it died is still relayed; a child of it that
    // escaped the kill may hold the pipe open for ever, and is not waited for.
    // Only this reader takes the engine out of the slot, so it stays there meanwhile.
    state_of(app).data.engine.wait();
    out->drain_after_stop();
    relay_data_lines(app.shell, *out, &done);
  }
  out.reset();

  if (auto engine = state_of(app).data.engine.take()) engine->wait();

  if (on_end) on_end();
  app.shell.emit(kDataEvent, done ? std::move(*done) : json{{"aborted", true}, {"event", "done"}});
  --g_running_readers;
}

void data_cancel(DataSlot& slot) { slot.engine.cancel(); }

std::size_t running_data_job_readers() { return g_running_readers.load(); }

const core::CommandTable& data_job_commands() {
  static const core::CommandTable table = {
      {"data_export",
       [](core::CommandContext& ctx) -> Result<json> {
         auto target = ctx.args.string("target");
         if (!target) return Error{target.error()};
         if (auto started = run_data_job(ctx.app, {"--export-zip", *target}); !started) {
           return Error{started.error()};
         }
         return json(nullptr);
       }},
      {"data_import",
       [](core::CommandContext& ctx) -> Result<json> {
         auto directory = ctx.args.string("directory");
         if (!directory) return Error{directory.error()};
         if (auto started = run_data_job(ctx.app, {"--import-dir", *directory}); !started) {
           return Error{started.error()};
         }
         return json(nullptr);
       }},
      {"data_cancel",
       [](core::CommandContext& ctx) -> Result<json> {
         data_cancel(state_of(ctx.app).data);
         return json(nullptr);
       }},
  };
  return table;
}

}  // namespace korvane::capture
