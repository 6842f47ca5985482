#include "app/state.hpp"

#include <system_error>

#include "base/log.hpp"
#include "integrations/state.hpp"

namespace korvane {

// Each subsystem's door to its own part of the shared state.
capture::CaptureState& capture::state_of(const core::AppHandle& app) { return app.state.capture; }
brain::BrainState& brain::state_of(const core::AppHandle& app) { return app.state.brain; }
updater::UpdaterState& updater::state_of(const core::AppHandle& app) { return app.state.updater; }
audio::AudioState& audio::state_of(const core::AppHandle& app) { return app.state.audio; }
integrations::McpHttp& integrations::state_of(const core::AppHandle& app) {
  return app.state.mcp_http;
}
runtime::RuntimeState& runtime::state_of(const core::AppHandle& app) { return app.state.runtime; }

void app::StartupWork::run(std::function<void()> work) {
  std::lock_guard guard(lock_);
  try {
    thread_ = std::thread(work);  // a copy: `work` stays whole when no thread can be made
  } catch (const std::system_error& e) {
    log_line("set-up", "no thread for the start-up work; it runs on the main thread", e.what());
    work();
  }
}

void app::StartupWork::wait() {
  std::lock_guard guard(lock_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvane
