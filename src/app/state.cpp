#include "app/state.hpp"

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
}  // namespace korvane
