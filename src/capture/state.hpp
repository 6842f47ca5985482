#pragma once
/// Capture's part of the shared state: the files waiting for the main window, the running push
/// sessions, the context chip's topic and the running data job. Reached through `state_of`; each
/// member keeps its own lock (see the header of its module).

#include "capture/context.hpp"
#include "capture/pipeline.hpp"
#include "capture/start_files.hpp"
#include "core/handle.hpp"
#include "platform/held_child.hpp"

namespace korvane::capture {

/// The engine of the running data export or import.
struct DataSlot {
  platform::HeldChild engine;
};

struct CaptureState {
  StartupFiles startup_files;
  Pipeline pipeline;
  ContextTopicSlot context_topic;
  DataSlot data;
};

/// Capture's part of the shared state behind `app`.
CaptureState& state_of(const core::AppHandle& app);

}  // namespace korvane::capture
