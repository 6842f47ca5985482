#pragma once
/// The shared state: one object made at start-up and alive for the whole run, assembled from
/// the subsystems' own state types in this order. A subsystem reaches its part through
/// `state_of` in its own state header (capture/, brain/, updater/, integrations/, runtime/ and
/// audio/state.hpp), defined in app/state.cpp; this file only puts them together, and keeps the
/// assembly's own slots: the quick note's type and the start-up work.
///
/// Every member may be reached from any thread. Each part keeps its own locks, as its header
/// says; the updater's part is set once at start-up, before any command can run, and only read
/// afterwards. The quick note's type is held under its lock for one operation only: read,
/// replace, take out.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/state.hpp"
#include "brain/state.hpp"
#include "capture/state.hpp"
#include "integrations/mcp_http.hpp"
#include "runtime/state.hpp"
#include "updater/state.hpp"

namespace korvane::app {

struct QuicknoteTypeSlot {
  std::mutex lock;
  std::optional<std::string> note_type;
};

/// The MCP HTTP server: its last bind error, its output reader and the server itself
/// (integrations/mcp_http.hpp; the speech and local search servers are in audio's and runtime's
/// parts).
using McpHttp = integrations::McpHttp;

/// Set-up's work that must not hold up the main thread (the server starts and the like). The
/// exit waits for it before its stops, so that nothing it starts outlives the program.
class StartupWork {
 public:
  StartupWork() = default;
  StartupWork(const StartupWork&) = delete;
  StartupWork& operator=(const StartupWork&) = delete;
  ~StartupWork() { wait(); }

  /// Runs `work` on a thread of its own; on this thread when no thread can be made. Once.
  void run(std::function<void()> work);
  /// Returns once the work has ended. Any thread but the work's own.
  void wait();

 private:
  std::mutex lock_;
  std::thread thread_;
};

struct SharedState {
  capture::CaptureState capture;
  QuicknoteTypeSlot quicknote_type;
  brain::BrainState brain;
  updater::UpdaterState updater;
  McpHttp mcp_http;
  runtime::RuntimeState runtime;
  audio::AudioState audio;
  StartupWork startup_work;
};

}  // namespace korvane::app
