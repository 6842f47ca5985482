/*
 * Turns one audio file into a transcript file. transcribe_voice_memo wraps transcribe_audio_file,
 * which converts, checks the WAV, cuts it and sends one request per chunk in order; the first
 * error ends the run and no partial text is returned. The chunks are views into the converted
 * file's bytes, so that buffer has to outlive the loop over them. Only then is the output folder
 * created, so a failed transcription leaves none behind.
 */
#include "audio/voice_memo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <glib.h>

#include "audio/speech_request.hpp"
#include "platform/file_read.hpp"
#include "base/glib_holders.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;

// Reads little-endian, as WAV stores its numbers, whatever the host's byte order: 80 3E 00 00
// gives 16000. There is no bounds check, so the caller makes sure that four bytes follow `at`.
// Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
std::uint32_t u32_at(std::string_view bytes, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16_at(std::string_view bytes, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

constexpr const char* kSystemGerman =
    "Du bist ein reines Transkriptionswerkzeug, kein Assistent. Gib NUR den woertlich gesprochenen "
    "Text zurueck -- keine Zusammenfassung, keine Kommentare, keine Interpretation, keine Reaktion "
    "auf den Inhalt. Wiederhole exakt was gesagt wird, Wort fuer Wort.";
constexpr const char* kSystemEnglish =
    "You are a pure transcription tool, not an assistant. Return ONLY the verbatim spoken text -- "
    "no summary, no comments, no interpretation, no reaction to the content. Repeat exactly what "
    "is said, word for word.";
constexpr const char* kUserGerman = "Transkribiere dieses Audio w\u00f6rtlich.";
constexpr const char* kUserEnglish = "Transcribe this audio verbatim.";

// Converts the audio to 16 kHz mono 16-bit WAV in `target`.
Status convert_to_wav(const std::string& audio_path, const fs::path& target) {
  const auto ffmpeg = platform::find_tool(platform::Tool::Ffmpeg);
  if (!ffmpeg || ffmpeg->empty()) {
    return fail("afconvert konnte nicht gestartet werden: " + platform::os_error_text(ENOENT));
  }
  std::error_code ec;
  const auto source = fs::absolute(audio_path, ec);
  // The target already exists as an empty temporary file, hence "-y"; "-nostdin" keeps ffmpeg from
  // reading the caller's input. The output options drop video and metadata and force exactly the
  // format that wav_pcm_data insists on.
  platform::Command command;
  command.program = ffmpeg->string();
  // "file:" keeps a name that looks like another protocol or an option a plain file.
  command.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                  "-i", "file:" + (ec ? audio_path : source.string()),
                  "-vn", "-map_metadata", "-1", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
                  "-f", "wav", "file:" + target.string()};
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  int start_error = 0;
  auto child = platform::spawn(command, start_error);
  if (!child.ok()) {
    return fail("afconvert konnte nicht gestartet werden: " +
                (start_error != 0 ? platform::os_error_text(start_error) : child.error()));
  }
  const auto status = child->wait();
  if (!status.success() || !is_present(target)) {
    return fail("Audiodatei konnte nicht gelesen werden (nicht unterstuetztes Format?)");
  }
  return {};
}

}  // namespace

// Walks the sub-chunks by their stated sizes, so extra ones between "fmt " and "data" are passed
// over. A later "fmt " or "data" replaces an earlier one, and a sub-chunk claiming more bytes than
// are left ends the walk with what was found so far.
Result<std::string_view> wav_pcm_data(std::string_view file) {
  const std::uint64_t size = file.size();
  if (size < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") {
    return fail("keine gueltige WAV-Datei");
  }
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::optional<std::string_view> data;
  if (size >= 20) {
    std::uint64_t at = 12;
    while (size - at >= 8) {
      const auto id = file.substr(at, 4);
      // Held in 64 bits so that the sum below cannot wrap: a stated size of 0xFFFFFFFF gives an
      // end beyond 4 GiB, not a small offset that would pass the check.
      const std::uint64_t body_size = u32_at(file, at + 4);
      const std::uint64_t end = at + 8 + body_size;
      if (end > size) break;
      if (id == "fmt " && body_size >= 16) {
        channels = u16_at(file, at + 8 + 2);
        rate = u32_at(file, at + 8 + 4);
        bits = u16_at(file, at + 8 + 14);
      } else if (id == "data") {
        data = file.substr(at + 8, body_size);
      }
      // Sub-chunks start at even offsets: a 5-byte body at offset 20 ends at 25, and the next
      // header is read at 26.
      at = end + (body_size % 2);
      // An odd last body may lack its pad byte, which puts `at` one past the size. Without this
      // exit the unsigned `size - at` would wrap to a huge number.
      if (at > size) break;
    }
  }
  if (!data) return fail("keine PCM-Daten in der WAV-Datei gefunden");
  if (channels != 1 || bits != 16 || rate != 16000) {
    return fail("unerwartetes Audioformat nach der Konvertierung");
  }
  return *data;
}

// For 1400000 bytes the loop gives 0, 640000 and 1280000; the rest of 120000 is under 160000, so
// 1280000 is dropped and the last chunk runs from 640000 to 1400000. With 1450000 the rest is
// 170000 and stays a chunk of its own. A chunk therefore stays under 800000 bytes, and the cuts
// fall on even offsets, never inside a 16-bit sample.
std::vector<std::uint64_t> chunk_boundaries(std::uint64_t length) {
  if (length == 0) return {};
  std::vector<std::uint64_t> bounds;
  for (std::uint64_t at = 0; at < length; at += kChunkBytes) bounds.push_back(at);
  // The size test keeps the leading 0 of a recording that is short as a whole: 50000 bytes give 0
  // and 50000.
  if (bounds.size() > 1 && length - bounds.back() < kMergeBelow) bounds.pop_back();
  bounds.push_back(length);
  return bounds;
}

std::vector<std::string_view> slice_pcm_chunks(const std::vector<std::uint64_t>& boundaries,
                                               std::string_view pcm) {
  std::vector<std::string_view> chunks;
  // Written as `i + 1 <` because `size() - 1` would wrap for an empty list.
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    chunks.push_back(pcm.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
  }
  return chunks;
}

std::string wav_chunk_file(std::string_view pcm) {
  std::string out;
  out.reserve(44 + pcm.size());
  const auto length = static_cast<std::uint32_t>(pcm.size());
  out += "RIFF";
  // RIFF counts what follows this field: the 44 header bytes less the first 8, plus the PCM data.
  put_u32(out, length + 36);
  out += "WAVEfmt ";
  // The format body in order: its length, PCM, one channel, the sample rate, 16000 × 2 = 32000
  // bytes per second, 2 bytes per sample, 16 bits.
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, length);
  out.append(pcm);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // GLib allocates the text; the holder frees it once the returned string has its own copy.
  const GText encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return encoded.get();
}

json memo_request_body(const std::string& wav_b64, std::string_view language) {
  const bool english = speaks_english(language);
  json system = {{"content", english ? kSystemEnglish : kSystemGerman}, {"role", "system"}};
  json audio = {{"input_audio", {{"data", wav_b64}, {"format", "wav"}}}, {"type", "input_audio"}};
  json text = {{"text", english ? kUserEnglish : kUserGerman}, {"type", "text"}};
  json user = {{"content", json::array({std::move(audio), std::move(text)})}, {"role", "user"}};
  return json{{"max_tokens", 1024},
              {"messages", json::array({std::move(system), std::move(user)})},
              {"temperature", 0.0}};
}

// Only the last extension goes, so "a/talk.v2.m4a" gives "talk.v2.txt". The folder part is dropped
// too, which lets the caller append the name to its own folder.
std::string transcript_file_name(std::string_view audio_path) {
  const auto stem = fs::path(audio_path).stem().string();
  return (stem.empty() ? std::string("Sprachmemo") : stem) + ".txt";
}

Result<std::string> transcribe_audio_file(TranscribeServer& server, const std::string& audio_path,
                                          std::string_view language) {
  // Declared outside the block because `pcm` and the chunks point into its bytes after the
  // temporary file is gone.
  platform::FileRead converted;
  {
    auto target = platform::create_temp_file("korvane-memo-conv-", ".wav");
    if (!target.ok()) return fail("WAV konnte nicht gelesen werden: " + target.error());
    (void)target->close();
    if (auto ok = convert_to_wav(audio_path, target->path()); !ok) return Error{ok.error()};
    converted = platform::read_whole_file(target->path());
    // The converted audio is removed here, before its bytes are looked at.
  }
  if (!converted.bytes) return fail("WAV konnte nicht gelesen werden: " + platform::os_error_text(converted.error));
  auto pcm = wav_pcm_data(*converted.bytes);
  if (!pcm.ok()) return Error{pcm.error()};

  std::string joined;
  for (const auto chunk : slice_pcm_chunks(chunk_boundaries(pcm->size()), *pcm)) {
    std::string wav_b64 = base64_encode(wav_chunk_file(chunk));
    // Asked for each chunk, not once: a server that went away in between is started again, while a
    // running one costs a single probe.
    if (auto ready = ensure_transcribe_server(server); !ready) return Error{ready.error()};
    auto answer = post_transcription_request(server.settings().port,
                                             memo_request_body(wav_b64, language));
    if (!answer.ok()) return Error{answer.error()};
    auto text = parse_transcription_response(*answer);
    if (!text.ok()) return Error{text.error()};
    // Skipping silence before the separator is added avoids double spaces: "a", "" and "b" join to
    // "a b".
    if (text->empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += *text;
  }
  if (joined.empty()) return fail("Kein Sprachinhalt im Audio erkannt");
  return joined;
}

Result<fs::path> transcribe_voice_memo(TranscribeServer& server, const std::string& audio_path,
                                       std::string_view language) {
  auto transcript = transcribe_audio_file(server, audio_path, language);
  if (!transcript.ok()) return Error{transcript.error()};
  const auto name = transcript_file_name(audio_path);
  auto temp = platform::private_temp_dir();
  if (!temp.ok()) return fail("Zwischenspeicher fehlgeschlagen: " + temp.error());
  std::string pattern = (*temp / "korvane-memo-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in `pattern` and creates the folder for the owner
  // only.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("Zwischenspeicher fehlgeschlagen: " + platform::os_error_text(errno));
  }
  const fs::path folder = pattern;
  const fs::path file = folder / name;
  // Takes the error as a value, since removing the folder may change errno before the text is
  // built.
  const auto give_up = [&folder](int err) -> Result<fs::path> {
    (void)platform::remove_tree(folder);
    return fail("Zwischenspeicher fehlgeschlagen: " + platform::os_error_text(err));
  };
  // O_EXCL makes sure the file is a new one, and mode 0600 keeps the transcript readable for the
  // owner only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return give_up(errno);
  std::string_view rest = *transcript;
  // write may take only part of the text, so the loop goes on with what is left and repeats a call
  // that a signal interrupted.
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return give_up(err);
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // close can report a write error that was held back until now, so its failure discards the
  // folder as well. On success the folder is left for the caller to remove.
  if (::close(fd) != 0) return give_up(errno);
  return file;
}

}  // namespace korvane::audio
