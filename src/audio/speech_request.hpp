#pragma once
/// One transcription request to the local speech server and the cleaning of its answer, and the
/// meeting window's chunk transcription built on them.
///
/// The body travels in a private temporary file (never on a command line) that lives only for
/// its request; curl posts it to the server's chat endpoint with a 180 s limit. Several requests
/// may run at once, each with its own file and curl. Blocks the caller; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/speech_server.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::audio {

/// "http://127.0.0.1:<port>/v1/chat/completions".
std::string chat_endpoint(std::uint16_t port);

/// Whether a language value picks the English instructions: it begins with "en" (case-sensitive).
bool speaks_english(std::string_view language);

/// The meeting chunk's body: {"max_tokens":768,"messages":[{"content":[{"input_audio":{"data",
/// "format":"wav"},"type":"input_audio"},{"text","type":"text"}],"role":"user"}],"temperature":0.0}.
json chunk_request_body(const std::string& wav_b64, std::string_view language);

/// Posts `body` and answers the server's JSON. Errors: "Audio-Zwischenspeicher fehlgeschlagen: …",
/// "curl fehlgeschlagen: …", "Transkriptions-Server nicht erreichbar", "unerwartete Antwort des
/// Transkriptions-Servers".
Result<json> post_transcription_request(std::uint16_t port, const json& body);

/// The trimmed answer text with one pair of "…", „…“ and '…' quotes taken off (in this order)
/// and the silence markers read as nothing.
std::string clean_transcript(std::string_view content);

/// The text of an answer (empty for silence). Errors: "Transkription fehlgeschlagen: {message}"
/// for the server's error object, else "unerwartete Antwort des Transkriptions-Servers".
Result<std::string> parse_transcription_response(const json& answer);

/// Starts the server when needed, then transcribes one chunk (a whole WAV file in Base64, passed
/// on unchecked).
Result<std::string> transcribe_wav_chunk(TranscribeServer& server, const std::string& wav_b64,
                                         std::string_view language);

}  // namespace korvane::audio
