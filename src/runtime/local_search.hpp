#pragma once
/// The local search servers: two llama-server processes on 127.0.0.1, the embedding server
/// (bge-m3) and the reranker server (bge-reranker-v2-m3), for the knowledge engine when the
/// settings choose the provider "local". Installs the server program and both model files,
/// starts the servers (at set-up, on request, after an installation), reports their state and
/// stops them (on request and at exit).
///
/// `LlamaServers` is the state: one `platform::HeldChild` per server. A server runs when its health URL
/// answers 200, whoever started it; a start that finds its port healthy leaves its slot alone.
/// Starts are single-flight per slot, and a start stops the earlier run's stale server of its
/// own slot only (by its pid file, never by pattern), so a start of one server never touches the
/// other. `install_local_search` runs one at a time: a second call waits for the first and
/// answers its result. Everything here blocks its caller (a worker thread, never the main
/// thread) except `autostart_local_search`, which returns at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/held_child.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "runtime/llama.hpp"
#include "settings/settings.hpp"

namespace korvane::runtime {

inline constexpr std::uint16_t kEmbedPort = 8766;
inline constexpr std::uint16_t kRerankPort = 8767;
inline constexpr const char* kEmbedModelFile = "bge-m3.gguf";
inline constexpr const char* kRerankModelFile = "bge-reranker-v2-m3.gguf";
inline constexpr const char* kLocalSearchProgress = "local-search-progress";

/// Where the servers live and how long a start may wait for health.
struct LocalSearchSettings {
  std::uint16_t embed_port = kEmbedPort;
  std::uint16_t rerank_port = kRerankPort;
  std::chrono::milliseconds health_deadline{std::chrono::seconds(60)};
  std::filesystem::path data_dir;   ///< holds llama/bin and llama/models
  std::filesystem::path state_dir;  ///< holds the pid files

  /// The program's folders; KORVANE_EMBED_PORT, KORVANE_RERANK_PORT and
  /// KORVANE_LOCAL_SEARCH_HEALTH_DEADLINE_MS override the ports and the deadline (tests).
  static LocalSearchSettings from_environment();

  std::filesystem::path program() const;
  std::filesystem::path embed_model() const;
  std::filesystem::path rerank_model() const;
  std::filesystem::path embed_pid_file() const;
  std::filesystem::path rerank_pid_file() const;
};

class LlamaServers {
 public:
  explicit LlamaServers(LocalSearchSettings settings = LocalSearchSettings::from_environment());
  const LocalSearchSettings& settings() const { return settings_; }

  platform::HeldChild embed;
  platform::HeldChild rerank;
  platform::SingleFlight install;

 private:
  const LocalSearchSettings settings_;
};

/// {"binary","embed_model","rerank_model","embed_running","rerank_running"}.
struct LocalSearchStatus {
  bool binary = false;
  bool embed_model = false;
  bool rerank_model = false;
  bool embed_running = false;
  bool rerank_running = false;
  ordered_json to_json() const;
};

/// The server's arguments after the program: "-m", model, "--host", "127.0.0.1", "--port",
/// port, then "--reranking", "--pooling", "rank" or "--embedding", "--pooling", "cls".
std::vector<std::string> llama_server_args(const std::filesystem::path& model, std::uint16_t port,
                                           bool reranking);

/// Starts `program` with those arguments, all three streams on the null device, not waited for.
/// Errors: "llama-server nicht installiert", "Modell nicht vorhanden",
/// "llama-server-Start fehlgeschlagen: …".
Result<platform::Child> spawn_llama_server(const std::filesystem::path& program,
                                           const std::filesystem::path& model, std::uint16_t port,
                                           bool reranking);

/// Makes sure the server answers its health URL, starting it when the port is silent. Errors:
/// those of `spawn_llama_server`, "Embedding-Server nicht bereit (Timeout)" and
/// "Reranker-Server nicht bereit (Timeout)" (the server keeps loading in its slot).
Status start_embedding_server(LlamaServers& servers);
Status start_reranker_server(LlamaServers& servers);

/// Whether set-up starts the servers, and with the reranker: `embedding_provider` exactly
/// "local" with the program and the embedding model present; the reranker when
/// `reranker_provider` is exactly "local" and its model is present.
struct AutostartPlan {
  bool embed = false;
  bool rerank = false;
};
AutostartPlan autostart_plan(const settings::Settings& settings, const LocalSearchSettings& where);

/// Starts a detached thread for the plan's starts (the reranker's even when the embedding start
/// failed) and returns at once; nothing when the plan starts nothing.
void autostart_local_search(LlamaServers& servers, const settings::Settings& settings);

/// The embedding server (its error is the answer), then the reranker when `reranker_provider`
/// is exactly "local" and its model is present (its error is dropped).
Status start_local_search(LlamaServers& servers, const settings::Settings& settings);

/// Installs the program and the missing model files (the reranker's only `with_reranker`),
/// sends "start", then starts the servers (the reranker's error dropped). Progress goes out as
/// "local-search-progress". The first failure is the answer; the settings are not changed.
Status install_local_search(platform::Shell& shell, LlamaServers& servers, bool with_reranker,
                            const DownloadHosts& hosts = download_hosts());

/// Stops the held embedding server, then the held reranker. Never fails.
void stop_local_search(LlamaServers& servers);

/// The three files, then the embedding port's and the reranker port's health.
LocalSearchStatus local_search_status(const LlamaServers& servers);

}  // namespace korvane::runtime
