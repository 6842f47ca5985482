/*
 * Turns one base64-encoded WAV chunk into plain text through the local speech server's chat
 * endpoint. transcribe_wav_chunk makes sure that the server runs, builds the request body, posts
 * it with curl and hands the JSON answer to the parser, which also cleans the text. The first step
 * that fails ends the chain with its error. Silence is a success with an empty string, so callers
 * must not treat empty text as a failure.
 */
#include "audio/speech_request.hpp"

#include <array>

#include "base/utf8.hpp"
#include "platform/curl.hpp"
#include "platform/temp.hpp"

namespace korvane::audio {
namespace {

constexpr const char* kUnexpected = "unerwartete Antwort des Transkriptions-Servers";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Takes one pair of marks off when the text is long enough and wears both.
std::string strip_pair(std::string text, std::string_view open, std::string_view close,
                       std::size_t min_size) {
  // The marks must not overlap: a lone quote both starts and ends with the mark, and 1 - 1 - 1
  // would wrap to a huge length. The typographic quotes take three bytes each in UTF-8, so for
  // them the sum demands six bytes whatever min_size says.
  if (text.size() >= min_size && starts_with(text, open) && ends_with(text, close) &&
      text.size() >= open.size() + close.size()) {
    text = utf8::trim(std::string_view(text).substr(open.size(), text.size() - open.size() - close.size()));
  }
  return text;
}

}  // namespace

std::string chat_endpoint(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
}

// A plain, case-sensitive prefix test: "en" and "en-US" count as English, while every other text,
// the empty one included, gets the German instruction.
bool speaks_english(std::string_view language) { return starts_with(language, "en"); }

json chunk_request_body(const std::string& wav_b64, std::string_view language) {
  const char* instruction =
      speaks_english(language) ? "Transcribe this audio." : "Transkribiere dieses Audio.";
  json audio = {{"input_audio", {{"data", wav_b64}, {"format", "wav"}}}, {"type", "input_audio"}};
  json text = {{"text", instruction}, {"type", "text"}};
  json message = {{"content", json::array({std::move(audio), std::move(text)})}, {"role", "user"}};
  return json{{"max_tokens", 768}, {"messages", json::array({std::move(message)})}, {"temperature", 0.0}};
}

Result<json> post_transcription_request(std::uint16_t port, const json& body) {
  auto file = platform::write_temp_file("korvane-transcribe-", ".json", dump_compact(body));
  if (!file.ok()) return fail("Audio-Zwischenspeicher fehlgeschlagen: " + file.error());

  platform::CurlRequest request;
  request.url = chat_endpoint(port);
  request.method = "POST";
  request.headers = {"Content-Type: application/json"};
  // The "@" makes curl read the body from the file, which keeps the large base64 text off the
  // command line. The file therefore has to exist until run_curl has returned.
  request.data = "@" + file->path().string();
  request.max_seconds = 180;
  auto ran = platform::run_curl(request);
  // The request file goes whatever came of the request.
  { auto done = std::move(*file); }
  if (!ran.ok()) return fail("curl fehlgeschlagen: " + ran.error());
  if (!ran->status.success()) return fail("Transkriptions-Server nicht erreichbar");
  auto answer = parse_json(utf8::trim(utf8::decode_lossy(ran->out)));
  if (!answer.ok()) return fail(kUnexpected);
  return std::move(*answer);
}

std::string clean_transcript(std::string_view content) {
  std::string text = utf8::trim(content);
  // Each kind of quotes is tried once, in this order, on the result of the step before: "'Hallo'"
  // first loses the double quotes, then the single ones.
  text = strip_pair(std::move(text), "\"", "\"", 2);
  text = strip_pair(std::move(text), "\u201E", "\u201C", 3);
  text = strip_pair(std::move(text), "'", "'", 2);
  if (text.empty()) return {};
  static constexpr std::array kSilence = {"(leer)", "(empty)", "(stille)", "(silence)"};
  const std::string lower = utf8::to_lower(text);
  for (const char* marker : kSilence) {
    // The whole text has to equal a marker after lowering, so "(Stille)" becomes empty while
    // "(Stille) Danke" is kept as it is.
    if (lower == marker) return {};
  }
  return text;
}

Result<std::string> parse_transcription_response(const json& answer) {
  const json* content = nullptr;
  if (answer.is_object()) {
    const auto choices = answer.find("choices");
    if (choices != answer.end() && choices->is_array() && !choices->empty() &&
        (*choices)[0].is_object()) {
      const auto& first = (*choices)[0];
      const auto message = first.find("message");
      if (message != first.end() && message->is_object()) {
        const auto found = message->find("content");
        // Points into the caller's answer instead of copying; it stays valid because the answer
        // outlives this call. Any missing or mistyped level on the way leaves the pointer null.
        if (found != message->end()) content = &*found;
      }
    }
  }
  // Text content is taken before the error member is looked at, and an empty string counts as
  // content. Null or non-text content falls through to the server's error message, and without one
  // to the general message.
  if (content != nullptr && content->is_string()) {
    return clean_transcript(content->get_ref<const std::string&>());
  }
  if (answer.is_object()) {
    const auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        return fail("Transkription fehlgeschlagen: " + message->get<std::string>());
      }
    }
  }
  return fail(kUnexpected);
}

Result<std::string> transcribe_wav_chunk(TranscribeServer& server, const std::string& wav_b64,
                                         std::string_view language) {
  // Has to come before the request, since nothing later starts the server; a failed start returns
  // without writing the request file.
  if (auto ready = ensure_transcribe_server(server); !ready) return Error{ready.error()};
  auto answer = post_transcription_request(server.settings().port, chunk_request_body(wav_b64, language));
  if (!answer.ok()) return Error{answer.error()};
  return parse_transcription_response(*answer);
}

}  // namespace korvane::audio
