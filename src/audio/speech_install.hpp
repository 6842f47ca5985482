#pragma once
/// The installation of the speech server's three files: the llama-server program, the Voxtral
/// speech model and its audio encoder, each fetched only when missing, with "transcribe-progress"
/// events per phase ("binary", "model", "mmproj"). The model files are checked against the
/// hub's SHA-256 of the file (or a pinned digest); without one, a file counts only with its
/// announced length and the GGUF magic.
///
/// One installation at a time: a second call waits for the running one, then finds what it
/// fetched. Blocks the caller (a worker thread).

#include <string>

#include "audio/speech_server.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"
#include "runtime/llama.hpp"

namespace korvane::audio {

inline constexpr const char* kTranscribeProgress = "transcribe-progress";

/// "<hub>/ggml-org/Voxtral-Mini-3B-2507-GGUF/resolve/main/<file>".
std::string speech_model_url(const std::string& hub, const std::string& file);

using runtime::has_gguf_magic;

/// Null-equivalent success when all three files are present at the end, else the first error.
Status install_transcription(platform::Shell& shell, const TranscribeServer& server,
                             const runtime::DownloadHosts& hosts = runtime::download_hosts());

}  // namespace korvane::audio
