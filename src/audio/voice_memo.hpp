#pragma once
/// Voice memos to text: the audio is converted with ffmpeg to 16 kHz mono 16-bit WAV, its PCM data
/// cut into 20 s chunks (a short rest joins the chunk before it), each chunk sent as a small WAV
/// file to the local speech server, and the texts joined with single spaces into a text file in
/// a fresh private folder, which the push pipeline removes after the engine's run.
///
/// The converted audio lives in a private temporary file only until it has been read; the PCM
/// data is held whole, each chunk's WAV file and Base64 text only while that chunk is sent.
/// Blocks the caller (the push pipeline's thread) for the whole run; chunks go one after
/// another. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audio/speech_server.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::audio {

inline constexpr std::uint64_t kChunkBytes = 640000;  ///< 20 s of 16 kHz mono 16-bit audio
inline constexpr std::uint64_t kMergeBelow = 160000;  ///< a rest under 5 s joins the chunk before

/// The PCM bytes of a WAV file: the body of its last complete "data" sub-chunk, after the format
/// check (mono, 16-bit, 16000 Hz). Errors: "keine gueltige WAV-Datei", "keine PCM-Daten in der
/// WAV-Datei gefunden", "unerwartetes Audioformat nach der Konvertierung". The view points into
/// `file`.
Result<std::string_view> wav_pcm_data(std::string_view file);

/// The chunk boundaries of `length` PCM bytes: none for 0, else 0, the multiples of 640000 below
/// the length (without the last one when the rest after it is under 160000) and the length.
std::vector<std::uint64_t> chunk_boundaries(std::uint64_t length);

/// The ranges between neighbouring boundaries (n boundaries give n - 1 ranges).
std::vector<std::string_view> slice_pcm_chunks(const std::vector<std::uint64_t>& boundaries,
                                               std::string_view pcm);

/// A canonical 44-byte WAV header (16 kHz, mono, 16-bit PCM) followed by `pcm`.
std::string wav_chunk_file(std::string_view pcm);

/// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

/// A memo chunk's body: {"max_tokens":1024,"messages":[{"content":system,"role":"system"},
/// {"content":[{"input_audio":{"data","format":"wav"},"type":"input_audio"},{"text","type":"text"}],
/// "role":"user"}],"temperature":0.0}, the instructions in English or German.
json memo_request_body(const std::string& wav_b64, std::string_view language);

/// The transcript's file name: the audio file's stem and ".txt", "Sprachmemo.txt" without one.
std::string transcript_file_name(std::string_view audio_path);

/// The joined transcript of an audio file.
Result<std::string> transcribe_audio_file(TranscribeServer& server, const std::string& audio_path,
                                          std::string_view language);

/// The transcript written to a text file; answers its path.
Result<std::filesystem::path> transcribe_voice_memo(TranscribeServer& server,
                                                    const std::string& audio_path,
                                                    std::string_view language);

}  // namespace korvane::audio
