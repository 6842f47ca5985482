#pragma once
/// The ten shared state objects, created once by start-up and alive for the whole run.
///
/// Each field is guarded by a lock of its own (the fields of McpHttp and LlamaServers one by
/// one). Hold a lock for one operation on its value only: read, insert, replace, take out. Every
/// member may be reached from any thread.
///
/// A slot owns the child process it holds; taking the child out moves the ownership to the taker,
/// who then ends it or lets it run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/speech_server.hpp"
#include "brain/slots.hpp"

namespace korvane::app {

/// A started child process as the slots hold it. The process layer's handle implements it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  /// Kills the child and waits for it to end. Never fails.
  virtual void kill_and_wait() = 0;
};
using Child = std::unique_ptr<ChildProcess>;

/// Where a waiting file came from, when the interface must know: a file queued by a
/// "korvane://push" link is pushed only by the user, never by the auto-push countdown.
inline constexpr std::string_view kDeepLinkOrigin = "deep-link";

struct StartupFile {
  std::string path;
  std::string origin;  ///< empty for start arguments, watched folders and screenshots
};

/// Paths waiting for the main window's interface.
struct StartupFiles {
  std::mutex lock;
  std::vector<StartupFile> files;

  /// Appends a batch in one locked step, keeping its order.
  void append(const std::vector<std::string>& batch);
  void append_one(StartupFile file);
  /// Moves the whole list out, leaving it empty.
  std::vector<StartupFile> take_all();
};

/// Running push sessions by id.
struct Pipeline {
  std::mutex sessions_lock;
  std::map<std::uint64_t, Child> sessions;
  std::atomic<std::uint64_t> next_id{1};

  /// The id for a new session: 1, 2, 3, ... in the order of the takes, without the lock.
  std::uint64_t take_session_id() { return next_id.fetch_add(1); }
};

struct ContextTopicSlot {
  std::mutex lock;
  std::optional<std::string> topic;
};

struct QuicknoteTypeSlot {
  std::mutex lock;
  std::optional<std::string> note_type;
};

/// The engine of the running single question, and the engines of a question over all brains:
/// slots with run ids, kept by the questions themselves (brain/slots.hpp).
using ThinkSlot = brain::ThinkSlot;
using FederatedSlot = brain::FederatedSlot;

/// The engine of the running data export or import.
struct DataSlot {
  std::mutex lock;
  Child child;
};

/// The MCP HTTP server: its last bind error, its output reader and the server itself.
struct McpHttp {
  std::mutex bind_error_lock;
  std::optional<std::string> bind_error;
  std::mutex reader_lock;
  std::thread reader;  ///< a replaced reader is detached and runs on until its output ends
  std::mutex child_lock;
  Child child;

  ~McpHttp();
};

/// The local embedding and reranker servers.
struct LlamaServers {
  std::mutex embed_lock;
  Child embed;
  std::mutex rerank_lock;
  Child rerank;
};

/// The local speech server: its child and the start in progress (audio/speech_server.hpp).
using TranscribeServer = audio::TranscribeServer;

/// All ten, constructed in this order.
struct SharedState {
  StartupFiles startup_files;
  Pipeline pipeline;
  ContextTopicSlot context_topic;
  QuicknoteTypeSlot quicknote_type;
  ThinkSlot think;
  FederatedSlot federated;
  DataSlot data;
  McpHttp mcp_http;
  LlamaServers llama_servers;
  TranscribeServer transcribe_server;
};

/// Takes the child out of a slot under its lock, kills it and waits for it, still under the lock.
/// An empty slot does nothing.
void stop_child_in(std::mutex& lock, Child& slot);

}  // namespace korvane::app
