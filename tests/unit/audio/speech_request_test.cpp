#include "audio/speech_request.hpp"

#include <gtest/gtest.h>

#include "platform/tools.hpp"
#include "support/curl_fixtures.hpp"

#include <fstream>

#include "platform/temp.hpp"
#include "speech_fixture.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;
using testing::SpeechTest;

[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// The quote kinds are tried in a fixed order, one pair each. "'Hi'" loses its double quotes, then
// its apostrophes, and gives Hi; '"Hi"' has no outer double quotes when those are tried, so only
// the apostrophes go and "Hi" stays. Silence markers are compared after that, which is why a
// quoted (leer) still counts, and only as the whole text, so (Stille). is kept.
TEST(SpeechRequest, CleaningTakesOnePairOfEachQuoteKindInOrderAndReadsSilence) {
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } rows[] = {
      {"plain", "  Hallo Welt \n", "Hallo Welt"},
      {"double quotes", "\" Hallo \"", "Hallo"},
      {"German pair", "\u201E  Guten Tag  \u201C", "Guten Tag"},
      {"apostrophes", "'Hi'", "Hi"},
      {"apostrophes inside double quotes", "\"'Hi'\"", "Hi"},
      {"double quotes inside apostrophes keep theirs", "'\"Hi\"'", "\"Hi\""},
      {"a lone quote", "\"", "\""},
      {"silence, capital S", "(Stille)", ""},
      {"silence with blanks", "  (silence) ", ""},
      {"silence marker quoted", "\"(leer)\"", ""},
      {"silence marker with a full stop stays", "(Stille).", "(Stille)."},
      {"empty", "   ", ""},
      {"case kept", "(EMPTY) Ja", "(EMPTY) Ja"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clean_transcript(row.content), row.expected);
  }
}

// Content that is not a string counts as absent, and then error.message decides: a number beside
// the message "x" reports x, while a null without one gives the general text. An error that is a
// bare string has no message and gets the general text too.
TEST(SpeechRequest, AnswersWithoutTextContentAreErrors) {
  const char* unexpected = "unerwartete Antwort des Transkriptions-Servers";
  const struct {
    const char* name;
    const char* answer;
    std::string text;
    std::string error;
  } rows[] = {
      {"content", R"({"choices":[{"message":{"content":" Hallo "}}]})", "Hallo", ""},
      {"empty choices", R"({"choices":[]})", "", unexpected},
      {"error message", R"({"error":{"message":"model busy"}})", "", "Transkription fehlgeschlagen: model busy"},
      {"content a number", R"({"choices":[{"message":{"content":5}}],"error":{"message":"x"}})", "",
       "Transkription fehlgeschlagen: x"},
      {"content null", R"({"choices":[{"message":{"content":null}}]})", "", unexpected},
      {"error without message", R"({"error":"boom"})", "", unexpected},
      {"an array", R"([1])", "", unexpected},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parse_transcription_response(parse_json(row.answer).value());
    // A row with an empty error stands for success.
    if (row.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(*parsed, row.text);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), row.error);
    }
  }
}

TEST(SpeechRequest, ChunkBodyIsCompactSortedAndPicksTheInstructionByLanguage) {
  // Compared as one string, so key order, spacing and the form 0.0 are fixed as well as the
  // values.
  EXPECT_EQ(dump_compact(chunk_request_body("UklGRg==", "en-GB")),
            R"({"max_tokens":768,"messages":[{"content":[{"input_audio":{"data":"UklGRg==","format":"wav"},)"
            R"("type":"input_audio"},{"text":"Transcribe this audio.","type":"text"}],"role":"user"}],)"
            R"("temperature":0.0})");
  const struct {
    const char* language;
    bool english;
  } rows[] = {{"en", true}, {"en-US", true}, {"eng", true}, {"EN", false}, {"e", false},
              {"", false},  {"system", false}, {"de", false}};
  // The rows show a case-sensitive test of the first two letters: "eng" passes although it is no
  // two-letter code, while "EN" and the too short "e" fall to German.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    EXPECT_EQ(speaks_english(row.language), row.english);
    const auto body = chunk_request_body("x", row.language);
    EXPECT_EQ(body["messages"][0]["content"][1]["text"],
              row.english ? "Transcribe this audio." : "Transkribiere dieses Audio.");
  }
}

// Looks at the names directly inside the private temp folder and stops at the first with the
// request prefix.
bool no_request_files() {
  for (const auto& entry : fs::directory_iterator(platform::private_temp_dir().value())) {
    if (entry.path().filename().string().rfind("korvane-transcribe-", 0) == 0) return false;
  }
  return true;
}

TEST_F(SpeechTest, ChunkRequestsReachTheServerAndTheirFilesAreGone) {
  std::ofstream(dir_.path() / "replies.json")
      << R"J([{"content":"\u201EHallo\u201C"},{"content":"(Stille)"},{"html500":true},{"error":"kaputt"}])J";
  auto& server = install({{"KORVANE_FAKE_LLAMA_REPLIES", (dir_.path() / "replies.json").string()}});
  const std::string wav = "UklGRiQAAABXQVZFZm10IBAAAAABAAEAgD4AAAB9AAACABAAZGF0YQAAAAA=";
  EXPECT_EQ(transcribe_wav_chunk(server, wav, "de").value(), "Hallo");
  // Silence is a success with empty text, not an error.
  EXPECT_EQ(transcribe_wav_chunk(server, wav, "en").value(), "");
  EXPECT_EQ(transcribe_wav_chunk(server, wav, "de").error(), "unerwartete Antwort des Transkriptions-Servers");
  EXPECT_EQ(transcribe_wav_chunk(server, wav, "de").error(), "Transkription fehlgeschlagen: kaputt");
  const auto requests = records("max_tokens");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["max_tokens"], 768);
  EXPECT_EQ(requests[1]["text"], "Transcribe this audio.");
  EXPECT_TRUE(no_request_files());

  // post_transcription_request takes only a port and starts nothing itself, so with the server
  // stopped it must report that nobody answers.
  stop_transcribe_server(server);
  EXPECT_EQ(post_transcription_request(server.settings().port, json::object()).error(),
            "Transkriptions-Server nicht erreichbar");
  {
    // No curlrc may change the request: "-q" comes first.
    const auto log = dir_.path() / "first-arguments";
    platform::ScopedToolOverride curl(platform::Tool::Curl, korvane::testing::first_argument_curl(dir_.path(), log));
    (void)post_transcription_request(server.settings().port, json::object());
    EXPECT_EQ(korvane::testing::first_arguments(log), std::vector<std::string>{"-q"});
  }
  // With no server running the next chunk needs a start, and that fails on the missing program
  // before a request can go out.
  fs::remove(server.settings().program());
  EXPECT_EQ(transcribe_wav_chunk(server, wav, "de").error(), "llama-server nicht installiert");
  EXPECT_TRUE(no_request_files());
}

}  // namespace
}  // namespace korvane::audio
