#pragma once
/// The IPC commands of the local speech subsystem: the speech server's status, start and stop,
/// the installation of its files and the meeting window's chunk transcription. Each runs on the
/// dispatcher's worker thread and may wait for probes, downloads and the server.

#include "core/dispatcher.hpp"

namespace korvane::audio {

const core::CommandTable& audio_commands();

}  // namespace korvane::audio
