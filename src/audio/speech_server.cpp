/*
 * Builds the llama-server command line from the settings and starts, probes and stops that one
 * child. Control goes from ensure_transcribe_server into the slot, which is handed start_now as
 * the work to run; there a health probe decides whether anything has to be started at all. The
 * same settings feed the arguments, the pid record and the probe URL, so they have to stay fixed
 * once threads use the server.
 */
#include "audio/speech_server.hpp"

#include <sys/stat.h>

#include "base/log.hpp"
#include "platform/folders.hpp"
#include "platform/server_pid.hpp"
#include "runtime/download.hpp"
#include "runtime/health.hpp"
#include "runtime/llama.hpp"
#include "settings/engine_env.hpp"

namespace korvane::audio {

namespace fs = std::filesystem;

SpeechServerSettings SpeechServerSettings::for_program() {
  SpeechServerSettings settings;
  settings.data_dir = platform::app_dir(platform::AppDirKind::Data);
  settings.state_dir = platform::app_dir(platform::AppDirKind::State);
  return settings;
}

fs::path SpeechServerSettings::program() const { return runtime::llama_server_exe_path_in(data_dir); }
fs::path SpeechServerSettings::model() const {
  return runtime::llama_model_path_in(data_dir, kSpeechModelFile);
}
fs::path SpeechServerSettings::encoder() const {
  return runtime::llama_model_path_in(data_dir, kSpeechEncoderFile);
}
fs::path SpeechServerSettings::pid_file() const { return state_dir / "speech-server.pid"; }

ordered_json TranscribeStatus::to_json() const {
  ordered_json value = ordered_json::object();
  value["binary"] = binary;
  value["model"] = model;
  value["running"] = running;
  return value;
}

TranscribeServer::TranscribeServer(SpeechServerSettings settings)
    : settings_(std::move(settings)) {}

// Writes the settings without a lock, so it has to run before another thread reads them. A
// variable that yields no value leaves its setting as it was; the port is passed on in either
// case, so both users agree on it.
void apply_e2e_speech_settings(TranscribeServer& server) {
  if (auto port = runtime::port_from_env("KORVANE_SPEECH_PORT")) server.settings_.port = *port;
  if (auto deadline = runtime::deadline_from_env("KORVANE_SPEECH_HEALTH_DEADLINE_MS")) {
    server.settings_.health_deadline = *deadline;
  }
  settings::set_local_thinking_port(server.settings_.port);
}

std::vector<std::string> speech_server_args(const SpeechServerSettings& settings) {
  return {"-m",     settings.model().string(),
          "--mmproj", settings.encoder().string(),
          "--host", "127.0.0.1",
          "--port", std::to_string(settings.port),
          "-c",     "8192",
          "-ngl",   "99",
          "--no-webui", "--jinja"};
}

TranscribeStatus transcribe_status(const TranscribeServer& server) {
  const auto& settings = server.settings();
  TranscribeStatus status;
  status.binary = is_present(settings.program());
  // The encoder counts as part of the model: one file without the other gives false, just as
  // start_now would refuse to start.
  status.model = is_present(settings.model()) && is_present(settings.encoder());
  status.running = runtime::curl_http_status(runtime::health_url(settings.port)) == 200;
  return status;
}

Status TranscribeServer::start_now() {
  const auto& settings = settings_;
  // A 200 on the port is enough, whoever started that server: nothing is spawned and the slot
  // stays as it is.
  if (runtime::curl_http_status(runtime::health_url(settings.port)) == 200) return {};

  const auto program = settings.program();
  const platform::ServerIdentity identity{program.string(), speech_server_args(settings)};
  // Comes before the file checks, so a leftover server is dealt with even when the program or a
  // model file has since been removed.
  platform::stop_stale_server(settings.pid_file(), identity);

  if (!is_present(program)) return fail("llama-server nicht installiert");
  if (!is_present(settings.model()) || !is_present(settings.encoder())) {
    return fail("Transkriptions-Modell nicht vorhanden");
  }

  // A child still held here no longer answers: stop it rather than let it run out of reach.
  slot_.stop();

  platform::Command command;
  command.program = identity.program;
  command.args = identity.args;
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  // Marked as the program's, so it ends with the program however that ends.
  command.track_descendants = true;
  auto spawned = platform::spawn(command);
  if (!spawned.ok()) return fail("llama-server-Start fehlgeschlagen: " + spawned.error());
  const int pid =
      slot_.hold(std::move(*spawned), platform::ServerRecord{settings.pid_file(), identity});
  const auto child_gone = [this, pid] { return slot_.gone(pid); };
  if (runtime::wait_for_health(settings.port, settings.health_deadline, child_gone)) return {};
  // Reached when the deadline passes and when the child exits early. Stopping it here keeps a
  // failed start from leaving a half-loaded server behind.
  stop_transcribe_server(*this);
  return fail("Transkriptions-Server nicht bereit (Timeout)");
}

Status ensure_transcribe_server(TranscribeServer& server) {
  return server.slot_.start([&server] { return server.start_now(); },
                            "llama-server-Start fehlgeschlagen: ");
}

void stop_transcribe_server(TranscribeServer& server) { server.slot_.stop(); }

// Dropping the error loses nothing: a later transcription calls ensure_transcribe_server again and
// gets its own result.
void transcribe_server_thread(TranscribeServer& server) { (void)ensure_transcribe_server(server); }

}  // namespace korvane::audio
