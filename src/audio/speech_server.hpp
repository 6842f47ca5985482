#pragma once
/// The local speech server: one llama-server child on 127.0.0.1 serving the Voxtral speech model
/// and its audio encoder, for the chunk and voice-memo transcriptions and, with the "bundled"
/// synthesis provider, for the engine's thinking model.
///
/// `TranscribeServer` is the state slot: the child started last, and the start in progress.
/// Starts are single-flight: a start while one runs waits for that one's result. A child still in
/// the slot is stopped before a new one replaces it, and the health wait ends early when the
/// child has exited. The started server's pid is recorded in the state folder, so a server left
/// by an earlier run is stopped at the next start when it is still that server (never by
/// pattern). Every function may be called from any thread except the main thread (they wait for
/// probes and processes); `stop_transcribe_server` returns at once when the slot is empty.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/held_child.hpp"
#include "platform/process.hpp"
#include "runtime/llama.hpp"

namespace korvane::audio {

inline constexpr std::uint16_t kSpeechPort = 8768;
inline constexpr const char* kSpeechModelFile = "voxtral-mini-3b.gguf";
inline constexpr const char* kSpeechEncoderFile = "voxtral-mini-3b-mmproj.gguf";

/// Where the server lives and how long a start may take.
struct SpeechServerSettings {
  std::uint16_t port = kSpeechPort;
  std::chrono::milliseconds health_deadline{std::chrono::seconds(180)};
  std::filesystem::path data_dir;   ///< holds llama/bin and llama/models
  std::filesystem::path state_dir;  ///< holds the pid file

  /// The program's folders with the fixed port and deadline.
  static SpeechServerSettings for_program();

  std::filesystem::path program() const;
  std::filesystem::path model() const;
  std::filesystem::path encoder() const;
  std::filesystem::path pid_file() const;
};

/// {"binary","model","running"}.
struct TranscribeStatus {
  bool binary = false;
  bool model = false;
  bool running = false;
  ordered_json to_json() const;
};

class TranscribeServer {
 public:
  explicit TranscribeServer(SpeechServerSettings settings = SpeechServerSettings::for_program());
  TranscribeServer(const TranscribeServer&) = delete;
  TranscribeServer& operator=(const TranscribeServer&) = delete;
  const SpeechServerSettings& settings() const { return settings_; }

 private:
  friend Status ensure_transcribe_server(TranscribeServer& server);
  friend void stop_transcribe_server(TranscribeServer& server);
  friend void apply_e2e_speech_settings(TranscribeServer& server);
  Status start_now();

  SpeechServerSettings settings_;  // changed only by apply_e2e_speech_settings, before any use
  platform::HeldChild slot_;
};

/// End-to-end tests only: KORVANE_SPEECH_PORT and KORVANE_SPEECH_HEALTH_DEADLINE_MS move the
/// server to a free port and shorten its start; the engine's "bundled" thinking server follows
/// the port. The program applies them only in builds with assertions, under --automation with
/// the automation test commands wanted, before anything runs; a release build has no such door.
void apply_e2e_speech_settings(TranscribeServer& server);

/// The server's arguments after the program: "-m", model, "--mmproj", encoder, "--host",
/// "127.0.0.1", "--port", port, "-c", "8192", "-ngl", "99", "--no-webui", "--jinja".
std::vector<std::string> speech_server_args(const SpeechServerSettings& settings);

using runtime::is_present;

/// Looks at the disk and probes the health URL; takes no lock.
TranscribeStatus transcribe_status(const TranscribeServer& server);

/// Makes sure the server answers its health probe, starting it when needed. Errors:
/// "llama-server nicht installiert", "Transkriptions-Modell nicht vorhanden",
/// "llama-server-Start fehlgeschlagen: …", "Transkriptions-Server nicht bereit (Timeout)".
Status ensure_transcribe_server(TranscribeServer& server);

/// Kills the child in the slot and waits for it; nothing when the slot is empty. Never fails.
void stop_transcribe_server(TranscribeServer& server);

/// The body of the start-up thread: one start, its outcome dropped.
void transcribe_server_thread(TranscribeServer& server);

}  // namespace korvane::audio
