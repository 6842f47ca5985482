#include "audio/voice_memo.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp.hpp"
#include "platform/tools.hpp"
#include "speech_fixture.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;
using korvane::testing::run_or_fail;
using testing::SpeechTest;

[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// Low byte first, as WAV stores its numbers: 16000 is 0x3E80 and becomes 80 3E 00 00.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
// Builds a PCM format chunk, with the two derived fields computed: mono, 16000 Hz and 16 bits give
// 32000 bytes per second and 2 bytes per frame.
std::string fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t size = 16) {
  std::string body = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                     le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
  // The fields take 16 bytes. A size of 14 cuts off the bits per sample while the header still
  // agrees with the body; a larger size would be filled with zeros.
  body.resize(size, '\0');
  return "fmt " + le32(size) + body;
}
// `declared` lets the header lie about the length; the default 0xffffffff means the true size.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t declared = 0xffffffff) {
  std::string out = id + le32(declared == 0xffffffff ? static_cast<std::uint32_t>(body.size()) : declared) + body;
  // Chunks start at even offsets. "odd" is written with size 3 and a fourth byte that the size
  // does not count, so a reader must skip it to find the next chunk.
  if (body.size() % 2) out.push_back('\0');
  return out;
}
// The total size is left at zero, and the valid rows below still parse, so the reader must not
// depend on that field.
std::string riff(const std::string& chunks) { return "RIFF" + le32(0) + "WAVE" + chunks; }

// The rows fix which fault is named when several apply. riff("data") is 16 bytes, too short for a
// chunk header, and lacks a format too, but the missing data is reported. A data chunk declaring
// 1000 bytes with 4 present counts as not found. Of two data chunks the later one wins, and a
// 14-byte fmt chunk is passed over, so a full one after it can still supply the format.
TEST(WavWalk, FindsThePcmDataOrSaysWhatIsWrong) {
  const auto mono = fmt(1, 16000, 16);
  const char* invalid = "keine gueltige WAV-Datei";
  const char* no_data = "keine PCM-Daten in der WAV-Datei gefunden";
  const char* format = "unerwartetes Audioformat nach der Konvertierung";
  const struct {
    const char* name;
    std::string file;
    std::string pcm;
    std::string error;
  } rows[] = {
      {"canonical", riff(mono + chunk("data", "abcd")), "abcd", ""},
      {"11 bytes", std::string("RIFF\0\0\0\0WAV", 11), "", invalid},
      {"no RIFF", "RIFX" + le32(0) + "WAVE" + mono + chunk("data", "ab"), "", invalid},
      {"no WAVE", "RIFF" + le32(0) + "AVI " + mono, "", invalid},
      {"12 to 19 bytes", riff("data"), "", no_data},
      {"data longer than the file", riff(mono + chunk("data", "abcd", 1000)), "", no_data},
      {"two data chunks", riff(mono + chunk("data", "first") + chunk("data", "second")), "second", ""},
      {"a 14-byte fmt chunk", riff(fmt(1, 16000, 16, 14) + chunk("data", "ab")), "", format},
      {"a 14-byte fmt then a full one", riff(fmt(1, 16000, 16, 14) + mono + chunk("data", "ab")), "ab", ""},
      {"an odd size with pad", riff(chunk("LIST", "odd") + mono + chunk("data", "xy")), "xy", ""},
      {"stereo at 44.1 kHz", riff(fmt(2, 44100, 16) + chunk("data", "abcd")), "", format},
      {"no fmt chunk", riff(chunk("data", "ab")), "", format},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pcm = wav_pcm_data(row.file);
    if (row.error.empty()) {
      ASSERT_TRUE(pcm.ok()) << pcm.error();
      EXPECT_EQ(std::string(*pcm), row.pcm);
    } else {
      ASSERT_FALSE(pcm.ok());
      EXPECT_EQ(pcm.error(), row.error);
    }
  }
}

// At 32000 bytes per second a piece of 20 seconds is 640000 bytes, and a rest under 160000, or 5
// seconds, joins the piece before. 800000 leaves exactly 160000, which stays separate; 1280000 +
// 159999 ends in one piece of 640000 + 159999 = 799999. A first piece stands however short it is,
// and no input gives no piece.
TEST(MemoChunks, TwentySecondPiecesWithAShortRestJoiningThePieceBefore) {
  const struct {
    std::uint64_t length;
    std::vector<std::uint64_t> sizes;
  } rows[] = {
      {0, {}},
      {640000, {640000}},
      {640001, {640001}},
      {700000, {700000}},
      {800000, {640000, 160000}},
      {1280000, {640000, 640000}},
      {1280000 + 159999, {640000, 799999}},
      {1280000 + 160000, {640000, 640000, 160000}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    const std::string pcm(row.length, 'p');
    std::vector<std::uint64_t> sizes;
    // The boundaries come from the length alone and are then applied to the bytes, so the sizes
    // test both steps together.
    for (const auto piece : slice_pcm_chunks(chunk_boundaries(row.length), pcm)) sizes.push_back(piece.size());
    EXPECT_EQ(sizes, row.sizes);
  }
}

TEST(MemoChunks, ChunkFilesAndBodiesHaveTheirFixedForm) {
  const auto file = wav_chunk_file("abcd");
  // 40 is the file size without its first 8 bytes: a 44-byte header and 4 bytes of data make 48.
  EXPECT_EQ(file, "RIFF" + le32(40) + "WAVE" + fmt(1, 16000, 16) + "data" + le32(4) + "abcd");
  EXPECT_EQ(wav_pcm_data(file).value(), "abcd");
  EXPECT_EQ(base64_encode("abcd"), "YWJjZA==");
  // Unlike the chunk body, the memo body has a system message before the audio and allows 1024
  // tokens.
  EXPECT_EQ(dump_compact(memo_request_body("QQ==", "en-GB")),
            R"({"max_tokens":1024,"messages":[{"content":"You are a pure transcription tool, not an )"
            R"(assistant. Return ONLY the verbatim spoken text -- no summary, no comments, no )"
            R"(interpretation, no reaction to the content. Repeat exactly what is said, word for word.",)"
            R"("role":"system"},{"content":[{"input_audio":{"data":"QQ==","format":"wav"},"type":"input_audio"},)"
            R"({"text":"Transcribe this audio verbatim.","type":"text"}],"role":"user"}],"temperature":0.0})");
  // Tags that are not read as English, the empty one included, get German for both the system
  // message and the instruction.
  for (const char* language : {"EN", "e", "system", ""}) {
    SCOPED_TRACE(language);
    const auto body = memo_request_body("QQ==", language);
    EXPECT_EQ(body["messages"][1]["content"][1]["text"], "Transkribiere dieses Audio w\u00f6rtlich.");
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>().rfind("Du bist ein reines", 0), 0u);
  }
  // Only the last extension is replaced, so Team.Sync.m4a keeps its inner dot. A name that starts
  // with its only dot has no extension, hence .m4a.txt, and a path without a file name falls back
  // to Sprachmemo.
  const struct {
    const char* path;
    const char* name;
  } names[] = {{"/a/Team.Sync.m4a", "Team.Sync.txt"}, {"/a/.m4a", ".m4a.txt"}, {"memo.wav", "memo.txt"},
               {"/a/", "Sprachmemo.txt"}, {"", "Sprachmemo.txt"}};
  for (const auto& row : names) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(transcript_file_name(row.path), row.name);
  }
}

// Adds real audio files and a look at leftovers to the speech fixture. The memos are made in dir_,
// apart from the private temp folder, so they never count as leftovers.
class VoiceMemoTest : public SpeechTest {
 protected:
  // Spoken German from espeak-ng, padded with a tone to `seconds`, as an AAC memo.
  fs::path make_memo(const std::string& name, int seconds) {
    const auto speech = dir_.path() / "speech.wav";
    const auto padded = dir_.path() / "padded.wav";
    const auto memo = dir_.path() / name;
    run_or_fail("espeak-ng", {"-v", "de", "-w", speech.string(), "Hallo, dies ist ein Test."});
    // Resamples to 16 kHz mono, appends `seconds` of padding and then cuts at `seconds`, so the
    // length is exact however long the spoken sentence turns out.
    run_or_fail("sox", {speech.string(), "-r", "16000", "-c", "1", padded.string(), "pad", "0",
                        std::to_string(seconds), "trim", "0", std::to_string(seconds)});
    run_or_fail("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", padded.string(), "-c:a", "aac", memo.string()});
    return memo;
  }

  // Compares only the start of each name, directly inside the private temp folder; a shorter
  // prefix therefore covers more kinds of working files.
  bool temp_holds(const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(platform::private_temp_dir().value())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(VoiceMemoTest, AMemoIsConvertedCutAndTranscribedIntoATextFile) {
  auto& server = install();
  // 45 seconds are 1440000 bytes: two pieces of 640000 and a rest of 160000, just enough to stay a
  // piece of its own. AAC can shift the length a little, so the last size is checked as a range.
  const auto memo = make_memo("Team.Sync.m4a", 45);
  auto transcript = transcribe_voice_memo(server, memo.string(), "de");
  ASSERT_TRUE(transcript.ok()) << transcript.error();
  EXPECT_EQ(transcript->filename(), "Team.Sync.txt");
  // The transcript sits in a folder of its own, one level below the temp folder, so it can carry
  // the memo's plain name.
  EXPECT_EQ(transcript->parent_path().parent_path(), platform::private_temp_dir().value());

  const auto requests = records("pcm_bytes");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["pcm_bytes"], 640000);
  EXPECT_EQ(requests[1]["pcm_bytes"], 640000);
  const auto last = requests[2]["pcm_bytes"].get<int>();
  EXPECT_GE(last, 160000);
  EXPECT_LT(last, 640000);
  for (const auto& request : requests) {
    // The size in each piece's WAV header must match the bytes that really arrived.
    EXPECT_EQ(request["declared"], request["pcm_bytes"]);
    EXPECT_EQ(request["max_tokens"], 1024);
    EXPECT_EQ(request["text"], "Transkribiere dieses Audio w\u00f6rtlich.");
  }
  // The answers are joined in the order of the pieces, with one space between them.
  EXPECT_EQ(korvane::testing::read_file(*transcript),
            "Transkript von 640000 Bytes Transkript von 640000 Bytes Transkript von " +
                std::to_string(last) + " Bytes");
  EXPECT_FALSE(temp_holds("korvane-memo-conv-"));
  EXPECT_FALSE(temp_holds("korvane-transcribe-"));
  // The transcript folder outlives the call, so the test has to remove it.
  fs::remove_all(transcript->parent_path());
}

TEST_F(VoiceMemoTest, SilenceUnreadableAudioAndAMissingConverterFail) {
  std::ofstream(dir_.path() / "replies.json") << R"J([{"content":"(silence)"}])J";
  auto& server = install({{"KORVANE_FAKE_LLAMA_REPLIES", (dir_.path() / "replies.json").string()}});
  // 3 seconds are about 96000 bytes, under the 160000 limit, but with no piece before it to join
  // they still make one request.
  const auto memo = make_memo("memo.m4a", 3);
  EXPECT_EQ(transcribe_voice_memo(server, memo.string(), "en").error(), "Kein Sprachinhalt im Audio erkannt");
  // This prefix is shorter than the one for conversion files, so it covers them and everything
  // else whose name starts this way.
  EXPECT_FALSE(temp_holds("korvane-memo-"));

  std::ofstream(dir_.path() / "noise.mp3") << "not audio at all";
  EXPECT_EQ(transcribe_voice_memo(server, (dir_.path() / "noise.mp3").string(), "de").error(),
            "Audiodatei konnte nicht gelesen werden (nicht unterstuetztes Format?)");
  {
    // An empty override makes the converter unavailable for this block; the error names afconvert
    // even though the overridden tool is Ffmpeg.
    platform::ScopedToolOverride no_ffmpeg(platform::Tool::Ffmpeg, std::nullopt);
    EXPECT_EQ(transcribe_voice_memo(server, memo.string(), "de").error(),
              "afconvert konnte nicht gestartet werden: No such file or directory (os error 2)");
  }
  EXPECT_FALSE(temp_holds("korvane-memo-"));
}

}  // namespace
}  // namespace korvane::audio
