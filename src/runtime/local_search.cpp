/*
 * Installs, starts, stops and reports on two llama-server processes, one for embeddings and one
 * for reranking. Each has its own port, model, pid file and slot in the shared `LlamaServers`, and
 * both pass through the same start routine. Installation fetches the program first, then the
 * models, then starts the servers. The embedding server decides success, while a reranker that
 * does not start is tolerated. Whether a server runs is judged by its health address, not by the
 * held process.
 */
#include "runtime/local_search.hpp"

#include <thread>

#include "base/log.hpp"
#include "platform/folders.hpp"
#include "runtime/digest.hpp"
#include "runtime/download.hpp"
#include "runtime/health.hpp"
#include "runtime/install_progress.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStartFailed = "llama-server-Start fehlgeschlagen: ";

// The hub's name and the local name are kept apart: the first builds the address and finds the
// pinned digest, the second is where the file is stored.
struct SearchModel {
  const char* phase;
  const char* target;      ///< the program's own name
  const char* repository;  ///< on the model hub
  const char* source;      ///< the hub's file name
  const char* note;
};

constexpr SearchModel kEmbedModel = {"embed", kEmbedModelFile, "gpustack/bge-m3-GGUF",
                                     "bge-m3-Q4_K_M.gguf",
                                     "Sprachmodell fuer die Suche wird geladen (~440 MB)"};
constexpr SearchModel kRerankModel = {"rerank", kRerankModelFile, "gpustack/bge-reranker-v2-m3-GGUF",
                                      "bge-reranker-v2-m3-Q4_K_M.gguf",
                                      "Reranker-Modell wird geladen (~440 MB)"};

// For the embedding model this gives "<hub>/gpustack/bge-m3-GGUF/resolve/main/bge-m3-Q4_K_M.gguf".
std::string model_url(const std::string& hub, const SearchModel& model) {
  return hub + "/" + model.repository + "/resolve/main/" + model.source;
}

// Only status 200 counts; llama-server answers 503 while its model is still loading.
bool healthy(std::uint16_t port) { return curl_http_status(health_url(port)) == 200; }

// One server's start: a healthy port is left alone; else the earlier run's stale server of this
// slot goes, a child still held goes, and the new one is held while it loads.
struct ServerStart {
  platform::HeldChild& slot;
  fs::path pid_file;
  fs::path model;
  std::uint16_t port;
  bool reranking;
  const char* timeout_error;
};

Status start_server(const LocalSearchSettings& settings, const ServerStart& start) {
  return start.slot.start(
      [&]() -> Status {
        // Whatever answers healthily on the port is accepted, even a server that this run did not
        // start.
        if (healthy(start.port)) return {};
        const auto program = settings.program();
        // Built from the same program and arguments as the spawn below, because the record written
        // for this server is what a later run matches against. The two must not drift apart.
        const platform::ServerIdentity identity{
            program.string(), llama_server_args(start.model, start.port, start.reranking)};
        // Both old servers have to go before the spawn, since a remaining one would still occupy
        // the port.
        platform::stop_stale_server(start.pid_file, identity);
        start.slot.stop();
        auto spawned = spawn_llama_server(program, start.model, start.port, start.reranking);
        if (!spawned.ok()) return Error{spawned.error()};
        // Held before the wait, so the slot already owns the process while the model loads.
        const int pid =
            start.slot.hold(std::move(*spawned), platform::ServerRecord{start.pid_file, identity});
        // A server that has ended will not get healthy: the wait stops then.
        if (wait_for_health(start.port, settings.health_deadline,
                            [&start, pid] { return start.slot.gone(pid); })) {
          return {};
        }
        // The timeout path does not stop the child itself. The next start either finds the port
        // healthy or replaces the child.
        return fail(start.timeout_error);
      },
      kStartFailed);
}

// The result refers to a slot inside `servers`, so it must not outlive that object.
ServerStart embed_start(LlamaServers& servers) {
  const auto& s = servers.settings();
  return {servers.embed, s.embed_pid_file(), s.embed_model(), s.embed_port, false,
          "Embedding-Server nicht bereit (Timeout)"};
}

ServerStart rerank_start(LlamaServers& servers) {
  const auto& s = servers.settings();
  return {servers.rerank, s.rerank_pid_file(), s.rerank_model(), s.rerank_port, true,
          "Reranker-Server nicht bereit (Timeout)"};
}

// Choosing the local reranker is not enough: without its model file it counts as not wanted, which
// avoids a start that is bound to fail.
bool reranker_wanted(const settings::Settings& settings, const LocalSearchSettings& where) {
  return settings.reranker_provider == "local" && is_present(where.rerank_model());
}

Status fetch_model(platform::Shell& shell, const fs::path& target, const SearchModel& model,
                   const DownloadHosts& hosts) {
  // A file under the target name ends the step at once, without a download and without checking
  // its content again.
  if (is_present(target)) return {};
  DownloadCheck check;
  // Looked up by the hub's file name, not by the local one.
  check.sha256 = pinned_sha256(model.source);
  check.digest_from_headers = true;
  // Rejects a download that is not a model file, such as an HTML page served in its place.
  check.integrity = has_gguf_magic;
  check.https_and_length_without_digest = true;
  return curl_download(shell, kLocalSearchProgress, model_url(hosts.model_hub, model), target,
                       model.phase, model.note, check);
}

}  // namespace

// Variables that give no value leave the member defaults in force; the two folders come from the
// platform in either case.
LocalSearchSettings LocalSearchSettings::from_environment() {
  LocalSearchSettings settings;
  if (auto port = port_from_env("KORVANE_EMBED_PORT")) settings.embed_port = *port;
  if (auto port = port_from_env("KORVANE_RERANK_PORT")) settings.rerank_port = *port;
  if (auto deadline = deadline_from_env("KORVANE_LOCAL_SEARCH_HEALTH_DEADLINE_MS")) {
    settings.health_deadline = *deadline;
  }
  settings.data_dir = platform::app_dir(platform::AppDirKind::Data);
  settings.state_dir = platform::app_dir(platform::AppDirKind::State);
  return settings;
}

fs::path LocalSearchSettings::program() const { return llama_server_exe_path_in(data_dir); }
fs::path LocalSearchSettings::embed_model() const {
  return llama_model_path_in(data_dir, kEmbedModelFile);
}
fs::path LocalSearchSettings::rerank_model() const {
  return llama_model_path_in(data_dir, kRerankModelFile);
}

// Separate file names keep the two servers' records apart, so replacing one does not touch the
// other.
fs::path LocalSearchSettings::embed_pid_file() const { return state_dir / "embed-server.pid"; }
fs::path LocalSearchSettings::rerank_pid_file() const { return state_dir / "rerank-server.pid"; }

LlamaServers::LlamaServers(LocalSearchSettings settings) : settings_(std::move(settings)) {}

ordered_json LocalSearchStatus::to_json() const {
  ordered_json value = ordered_json::object();
  value["binary"] = binary;
  value["embed_model"] = embed_model;
  value["rerank_model"] = rerank_model;
  value["embed_running"] = embed_running;
  value["rerank_running"] = rerank_running;
  return value;
}

std::vector<std::string> llama_server_args(const fs::path& model, std::uint16_t port,
                                           bool reranking) {
  std::vector<std::string> args{"-m", model.string(), "--host", "127.0.0.1", "--port",
                                std::to_string(port)};
  if (reranking) {
    args.insert(args.end(), {"--reranking", "--pooling", "rank"});
  } else {
    args.insert(args.end(), {"--embedding", "--pooling", "cls"});
  }
  return args;
}

Result<platform::Child> spawn_llama_server(const fs::path& program, const fs::path& model,
                                           std::uint16_t port, bool reranking) {
  // The two tests run before the spawn, so a missing program and a missing model each get their
  // own message.
  if (!is_present(program)) return Error{"llama-server nicht installiert"};
  if (!is_present(model)) return Error{"Modell nicht vorhanden"};
  platform::Command command;
  command.program = program.string();
  command.args = llama_server_args(model, port, reranking);
  // Nobody reads the server's streams; with pipes, a long-running server would block once one was
  // full.
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  // Marked as the program's, so it ends with the program however that ends.
  command.track_descendants = true;
  auto spawned = platform::spawn(command);
  if (!spawned.ok()) return Error{kStartFailed + spawned.error()};
  return spawned;
}

Status start_embedding_server(LlamaServers& servers) {
  return start_server(servers.settings(), embed_start(servers));
}

Status start_reranker_server(LlamaServers& servers) {
  return start_server(servers.settings(), rerank_start(servers));
}

AutostartPlan autostart_plan(const settings::Settings& settings, const LocalSearchSettings& where) {
  AutostartPlan plan;
  // The reranker depends on the whole embedding condition: with another embedding provider, or
  // with the program or embedding model missing, neither server is started.
  plan.embed = settings.embedding_provider == "local" && is_present(where.program()) &&
               is_present(where.embed_model());
  plan.rerank = plan.embed && reranker_wanted(settings, where);
  return plan;
}

void autostart_local_search(LlamaServers& servers, const settings::Settings& settings) {
  const auto plan = autostart_plan(settings, servers.settings());
  if (!plan.embed) return;
  try {
    // The detached thread keeps a reference to `servers`, which therefore has to outlive it, while
    // the plan is copied. Starting waits for the models to load, so it must not hold up the
    // caller.
    std::thread([&servers, plan] {
      // A failed embedding start is logged and does not keep the reranker from being tried.
      if (auto started = start_embedding_server(servers); !started) {
        log_line("autostart_local_search", "embedding server", started.error());
      }
      if (!plan.rerank) return;
      if (auto started = start_reranker_server(servers); !started) {
        log_line("autostart_local_search", "reranker server", started.error());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Thrown by the thread constructor when the system has no resources left; the program then
    // goes on without local search.
    log_line("autostart_local_search", "the start thread could not be made", e.what());
  }
}

// Runs on the caller's thread and returns only after the waits. The settings decide on the
// reranker here, and its failure is dropped because search also works without it.
Status start_local_search(LlamaServers& servers, const settings::Settings& settings) {
  const bool rerank = reranker_wanted(settings, servers.settings());
  if (auto started = start_embedding_server(servers); !started) return started;
  if (rerank) (void)start_reranker_server(servers);
  return {};
}

Status install_local_search(platform::Shell& shell, LlamaServers& servers, bool with_reranker,
                            const DownloadHosts& hosts) {
  return servers.install.run(
      [&]() -> Status {
        const auto& s = servers.settings();
        // Each fetching step returns at once when its file is in place, so repeating a failed
        // installation continues with what is still missing.
        if (auto installed = install_llama_binaries(shell, kLocalSearchProgress, hosts); !installed) {
          return installed;
        }
        if (auto fetched = fetch_model(shell, s.embed_model(), kEmbedModel, hosts); !fetched) {
          return fetched;
        }
        // Comes before any start, so a failed reranker download ends the installation with no
        // server started by it.
        if (with_reranker) {
          if (auto fetched = fetch_model(shell, s.rerank_model(), kRerankModel, hosts); !fetched) {
            return fetched;
          }
        }
        send_install_progress(shell, kLocalSearchProgress, {"start", 100, "Suche wird gestartet"});
        if (auto started = start_embedding_server(servers); !started) return started;
        // Follows the caller's flag, not the saved provider, unlike `start_local_search`.
        if (with_reranker) (void)start_reranker_server(servers);
        return {};
      },
      "Installation fehlgeschlagen: ");
}

void stop_local_search(LlamaServers& servers) {
  servers.embed.stop();
  servers.rerank.stop();
}

// Files and servers are judged separately, so a server can show as running although its model file
// is gone. The two health requests make this call wait on the network.
LocalSearchStatus local_search_status(const LlamaServers& servers) {
  const auto& s = servers.settings();
  LocalSearchStatus status;
  status.binary = is_present(s.program());
  status.embed_model = is_present(s.embed_model());
  status.rerank_model = is_present(s.rerank_model());
  status.embed_running = healthy(s.embed_port);
  status.rerank_running = healthy(s.rerank_port);
  return status;
}

}  // namespace korvane::runtime
