#pragma once
/// The voice-memo hand-over of push sessions: which files are voice memos, and the transcriber
/// that turns one into a text file before the engine sees it.
///
/// The speech subsystem installs the real transcriber at start-up; until one is installed every
/// transcription fails with the conversion program's start failure, so a memo is reported as a
/// failed push and the rest of its session goes on. Safe from any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/handle.hpp"

namespace korvane::capture {

/// True when the path, lower-cased, ends with ".m4a", ".mp3" or ".wav"; nothing else is checked.
bool is_voice_memo(std::string_view path);

/// Transcribes the audio file at `audio_path` (as the caller gave it) in the settings' language
/// and answers the path of the transcript, a ".txt" file in a folder of its own in the temporary
/// folder; the caller removes both when its job has ended. Blocks until done.
using VoiceMemoTranscriber = std::function<Result<std::filesystem::path>(
    core::AppHandle& app, const std::string& audio_path, const std::string& language)>;

/// Runs the installed transcriber.
Result<std::filesystem::path> transcribe_voice_memo(core::AppHandle& app, const std::string& audio_path,
                                                    const std::string& language);

/// Installs a transcriber (an empty one restores the failing default); returns the one before.
VoiceMemoTranscriber set_voice_memo_transcriber(VoiceMemoTranscriber transcriber);

}  // namespace korvane::capture
