#include "audio/speech_server.hpp"

#include <sys/stat.h>

#include "base/log.hpp"
#include "platform/folders.hpp"
#include "platform/server_pid.hpp"
#include "runtime/download.hpp"
#include "runtime/health.hpp"
#include "runtime/llama.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> env_number(const char* name, std::uint64_t max) {
  const auto value = platform::process_env()(name);
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > max) return std::nullopt;
  }
  return number;
}

}  // namespace

SpeechServerSettings SpeechServerSettings::from_environment() {
  SpeechServerSettings settings;
  if (auto port = env_number("KORVANE_SPEECH_PORT", 65535); port && *port > 0) {
    settings.port = static_cast<std::uint16_t>(*port);
  }
  if (auto ms = env_number("KORVANE_SPEECH_HEALTH_DEADLINE_MS", 24ULL * 3600 * 1000)) {
    settings.health_deadline = std::chrono::milliseconds(*ms);
  }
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

TranscribeServer::TranscribeServer(SpeechServerSettings settings) : settings_(std::move(settings)) {}

std::vector<std::string> speech_server_args(const SpeechServerSettings& settings) {
  return {"-m",     settings.model().string(),
          "--mmproj", settings.encoder().string(),
          "--host", "127.0.0.1",
          "--port", std::to_string(settings.port),
          "-c",     "8192",
          "-ngl",   "99",
          "--no-webui", "--jinja"};
}

bool is_present(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TranscribeStatus transcribe_status(const TranscribeServer& server) {
  const auto& settings = server.settings();
  TranscribeStatus status;
  status.binary = is_present(settings.program());
  status.model = is_present(settings.model()) && is_present(settings.encoder());
  status.running = runtime::curl_http_status(runtime::health_url(settings.port)) == 200;
  return status;
}

bool TranscribeServer::stop_child() {
  std::lock_guard guard(lock_);
  if (!child_) return false;
  std::optional<platform::Child> child = std::move(child_);
  child_.reset();
  child->kill();
  child->wait();
  platform::remove_server_pid(settings_.pid_file());
  return true;
}

Status TranscribeServer::start_now() {
  const auto& settings = settings_;
  if (runtime::curl_http_status(runtime::health_url(settings.port)) == 200) return {};

  const auto program = settings.program();
  const platform::ServerIdentity identity{program.string(), speech_server_args(settings)};
  platform::stop_stale_server(settings.pid_file(), identity);

  if (!is_present(program)) return fail("llama-server nicht installiert");
  if (!is_present(settings.model()) || !is_present(settings.encoder())) {
    return fail("Transkriptions-Modell nicht vorhanden");
  }

  // A child still held here no longer answers: stop it rather than let it run out of reach.
  stop_child();

  platform::Command command;
  command.program = identity.program;
  command.args = identity.args;
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  int start_error = 0;
  auto spawned = platform::spawn(command, start_error);
  if (!spawned.ok()) return fail("llama-server-Start fehlgeschlagen: " + spawned.error());
  const int pid = spawned->pid();
  if (auto recorded = platform::record_server_pid(settings.pid_file(), pid, identity); !recorded) {
    log_line("ensure_transcribe_server", "the pid file could not be written", recorded.error());
  }
  {
    std::lock_guard guard(lock_);
    child_ = std::move(*spawned);
  }

  const auto child_gone = [this, pid] {
    std::lock_guard guard(lock_);
    if (!child_ || child_->pid() != pid) return true;
    return child_->try_wait().has_value();
  };
  if (runtime::wait_for_health(settings.port, settings.health_deadline, child_gone)) return {};
  stop_transcribe_server(*this);
  return fail("Transkriptions-Server nicht bereit (Timeout)");
}

Status ensure_transcribe_server(TranscribeServer& server) {
  std::promise<Status> promise;
  std::shared_future<Status> result;
  bool leader = false;
  {
    std::lock_guard guard(server.flight_lock_);
    if (server.flight_) {
      result = *server.flight_;
    } else {
      result = promise.get_future().share();
      server.flight_ = result;
      leader = true;
    }
  }
  if (!leader) return result.get();
  Status outcome;
  try {
    outcome = server.start_now();
  } catch (const std::exception& e) {
    outcome = fail(std::string("llama-server-Start fehlgeschlagen: ") + e.what());
  }
  {
    std::lock_guard guard(server.flight_lock_);
    server.flight_.reset();
  }
  promise.set_value(outcome);
  return outcome;
}

void stop_transcribe_server(TranscribeServer& server) { server.stop_child(); }

void transcribe_server_thread(TranscribeServer& server) { (void)ensure_transcribe_server(server); }

}  // namespace korvane::audio
