#include "app/state.hpp"

namespace korvane {

// Each subsystem's door to its own part of the shared state.
capture::CaptureState& capture::state_of(const core::AppHandle& app) { return app.state.capture; }
brain::BrainState& brain::state_of(const core::AppHandle& app) { return app.state.brain; }
updater::UpdaterState& updater::state_of(const core::AppHandle& app) { return app.state.updater; }
audio::AudioState& audio::state_of(const core::AppHandle& app) { return app.state.audio; }
runtime::RuntimeState& runtime::state_of(const core::AppHandle& app) { return app.state.runtime; }

namespace app {

McpHttp::~McpHttp() {
  // The reader ends with its server's output; it must not take the process down with it.
  if (reader.joinable()) reader.detach();
}

}  // namespace app
}  // namespace korvane
