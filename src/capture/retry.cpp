#include "capture/retry.hpp"

#include <memory>

#include "base/log.hpp"
#include "capture/engine_launch.hpp"
#include "capture/history.hpp"
#include "capture/json_lines.hpp"
#include "capture/pipeline.hpp"
#include "capture/state.hpp"
#include "platform/temp.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::capture {

json retry_payload(const json& entry) {
  json payload = entry.at("retry");
  if (payload.is_object()) {
    const auto file = entry.find("file");
    payload["file"] = file != entry.end() ? *file : json(nullptr);
  }
  return payload;
}

Result<std::uint64_t> retry_push(core::AppHandle& app, std::uint64_t id) {
  const auto entry = read_history_entry(id);
  if (!entry) return fail("Verlaufseintrag nicht gefunden");
  const bool failed = entry->is_object() && entry->contains("status") && (*entry)["status"] == "failed";
  if (!failed) return fail("Nur fehlgeschlagene Pushes koennen erneut gesendet werden");
  if (!entry->contains("retry") || (*entry)["retry"].is_null()) return fail("retry_unavailable");

  const json payload = retry_payload(*entry);
  const auto text_of = [&entry](const char* key) {
    const auto it = entry->find(key);
    return it != entry->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string profile = text_of("gbrain");
  const std::string file = text_of("file");

  // A file of its own per run (two retries of one entry never share one), private and made
  // exclusively, so nobody else can put a payload in its place.
  auto payload_file = platform::write_temp_file("retry-" + std::to_string(id) + "-", ".json",
                                                dump_compact(payload));
  if (!payload_file) return Error{payload_file.error()};

  const std::uint64_t session = state_of(app).pipeline.take_session_id();
  brain::EngineStart start =
      push_engine_start({"--app-events", "--repush", payload_file->path().string()},
                        settings::engine_env_for_file(settings::load_settings(), file, profile));
  start.err = platform::Stdio::Null;
  start.start_error = brain::kPythonStartFailed;
  auto child = brain::start_engine(start);
  if (!child) return fail(child.error());
  auto output = child->take_output();
  if (!output) return fail("kein stdout am Kindprozess");

  // The payload lives until the run has ended. The entry goes once the engine reported the
  // retry's outcome, a failure included (it carries the engine's new retry material), so the list
  // never grows by failed retries. A run that was cancelled or died first reported nothing: the
  // entry stays, with its text and material, to be tried again.
  auto keep = std::make_shared<platform::TempFile>(std::move(*payload_file));
  run_session(app, session, std::move(*child), std::move(output), {}, profile,
              [keep, id](const SessionSummary& summary) mutable {
                keep.reset();
                if (summary.outcomes == 0) return;
                if (auto marked = mark_history_deleted(id); !marked) {
                  log_line("retry_push", "retried entry not marked deleted", marked.error());
                }
              });
  return session;
}

}  // namespace korvane::capture
