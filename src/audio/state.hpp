#pragma once
/// The speech subsystem's part of the shared state: the local speech server's slot
/// (audio/speech_server.hpp). Reached through `state_of`; safe from any thread, as the slot is.

#include "audio/speech_server.hpp"
#include "core/handle.hpp"

namespace korvane::audio {

struct AudioState {
  TranscribeServer transcribe_server;
};

/// The speech subsystem's part of the shared state behind `app`.
AudioState& state_of(const core::AppHandle& app);

}  // namespace korvane::audio
