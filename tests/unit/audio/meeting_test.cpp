/*
 * Checks the meeting commands from the page's arguments to the engine process and back. The first
 * tests cover the pure parts: turning engine output into an error text or an attachment record,
 * and reading the meeting payload strictly. The MeetingRuns tests send commands through the
 * dispatcher to a fake engine whose behaviour is set by steps in an environment variable. That
 * engine records its arguments and input, so a test can compare both the answer given to the page
 * and what the engine received.
 */
#include "audio/meeting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/meeting_commands.hpp"
#include "brain/engine_write.hpp"
#include "core/args.hpp"
#include "platform/bridge_message.hpp"
#include "platform/path_text.hpp"
#include "support/app_fixture.hpp"
#include "unit/brain/brain_fixture.hpp"

namespace korvane::audio {
namespace {

namespace fs = std::filesystem;

TEST(MeetingEngineText, ErrorTextFromStandardError) {
  const std::string traceback = "Traceback (most recent call last):\n" + std::string(1000, 't');
  struct Row {
    const char* name;
    std::string err;
    std::string expected;
  };
  // The text is trimmed first. Only if all of it is a JSON object with a string under "error" is
  // that string taken alone; a JSON line after a traceback, a number or an array leaves the text
  // as it is, cut to 300 characters.
  const Row rows[] = {
      {"a JSON error, whole", "  {\"error\": \"Bild unlesbar\"}\n", "Bild unlesbar"},
      {"a long traceback, cut to 300", "\n" + traceback + "\n", traceback.substr(0, 300)},
      {"a traceback, then a JSON line", traceback.substr(0, 40) + "\n{\"error\":\"x\"}",
       (traceback.substr(0, 40) + "\n{\"error\":\"x\"}")},
      {"an error that is a number", "{\"error\":5}", "{\"error\":5}"},
      {"an array", "[\"error\"]", "[\"error\"]"},
      {"nothing", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(brain::engine_error_text(row.err), row.expected);
  }
  // Cut by characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 400; ++i) umlauts += "ä";
  // Each "ä" takes two bytes in UTF-8, so 300 characters are 600 bytes. A cut at 300 bytes would
  // keep only 150 of them.
  EXPECT_EQ(brain::engine_error_text(umlauts), umlauts.substr(0, 600));
}

TEST(MeetingEngineText, AttachmentResultTakesOnlyWellTypedMembers) {
  struct Row {
    const char* name;
    std::string answer;
    std::string expected;
  };
  // Each member falls back on its own: a wrong type gives an empty text or 0 and leaves the others
  // alone. chars must be a non-negative whole number, so -5, 5.5 and 1e3 all become 0, while
  // 18446744073709551615, the largest unsigned 64-bit value, is kept exactly.
  const Row rows[] = {
      {"all members", R"({"method":"pdf","chars":1200,"name":"Plan.pdf","slug":"plan","x":1})",
       R"({"slug":"plan","name":"Plan.pdf","chars":1200,"method":"pdf"})"},
      {"only a slug", R"({"slug":"plan"})", R"({"slug":"plan","name":"","chars":0,"method":""})"},
      {"negative chars", R"({"chars":-5})", R"({"slug":"","name":"","chars":0,"method":""})"},
      {"fractional chars", R"({"chars":5.5})", R"({"slug":"","name":"","chars":0,"method":""})"},
      {"chars written with an exponent", R"({"chars":1e3})", R"({"slug":"","name":"","chars":0,"method":""})"},
      {"chars as text", R"({"chars":"5"})", R"({"slug":"","name":"","chars":0,"method":""})"},
      {"the largest chars", R"({"chars":18446744073709551615})",
       R"({"slug":"","name":"","chars":18446744073709551615,"method":""})"},
      {"a slug that is no text", R"({"slug":7,"name":null})", R"({"slug":"","name":"","chars":0,"method":""})"},
      {"not an object", R"(["plan"])", R"({"slug":"","name":"","chars":0,"method":""})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_json(attachment_result_from(parse_json(row.answer).value())).dump(), row.expected);
  }
}

TEST(MeetingPayloadReader, StrictFieldsAndTheReadersTexts) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;  ///< the document, or "error: " and the reader's text
  };
  // The fields that most rows leave out, in the place they have in the written document, whose
  // keys are sorted: after "body" and before "title".
  const std::string empty_rest =
      R"("ended_at":"","participants":[],"started_at":"",)";
  // A payload may be an object or an array in the order title, body, transcript, attachments,
  // participants, started_at, ended_at. Title and body are required and the rest may be missing,
  // but null does not count as missing. An attachment may likewise be an object or [slug, name]. A
  // key given twice is refused only if it is a field of the record it stands in; a repeated
  // unknown key is ignored like any other unknown key.
  const Row rows[] = {
      {"title and body only", R"({"title":"T","body":"B"})",
       R"({"attachments":[],"body":"B",)" + empty_rest + R"("title":"T","transcript":""})"},
      {"title missing", R"({"body":"B"})", "error: missing field `title`"},
      {"body missing", R"({"title":"T"})", "error: missing field `body`"},
      {"a null transcript", R"({"title":"T","body":"B","transcript":null})",
       "error: invalid type: null, expected a string"},
      {"a repeated key", R"({"title":"T","body":"B","title":"U"})", "error: duplicate field `title`"},
      {"a repeated key outside the record", R"({"title":"T","body":"B","x":1,"x":2})",
       R"({"attachments":[],"body":"B",)" + empty_rest + R"("title":"T","transcript":""})"},
      {"an extra key is ignored", R"({"title":"T","body":"B","mood":"gut"})",
       R"({"attachments":[],"body":"B",)" + empty_rest + R"("title":"T","transcript":""})"},
      {"attachments without name, and as [slug, name]",
       R"({"title":"T","body":"B","attachments":[{"slug":"a"},["b","Bee"]]})",
       R"({"attachments":[{"name":"","slug":"a"},{"name":"Bee","slug":"b"}],"body":"B",)" + empty_rest +
           R"("title":"T","transcript":""})"},
      {"an attachment without slug", R"({"title":"T","body":"B","attachments":[{"name":"n"}]})",
       "error: missing field `slug`"},
      {"an attachment's repeated slug", R"({"title":"T","body":"B","attachments":[{"slug":"a","slug":"b"}]})",
       "error: duplicate field `slug`"},
      {"the second attachment's repeated name",
       R"({"title":"T","body":"B","attachments":[{"slug":"a","x":1,"x":2},{"slug":"b","name":"n","name":"m"}]})",
       "error: duplicate field `name`"},
      {"a repeated slug in the array form", R"(["T","B","",[{"slug":"a","slug":"b"}]])",
       "error: duplicate field `slug`"},
      {"a repeated key in a participant's place is no field", R"({"title":"T","body":"B","z":{"slug":1,"slug":2}})",
       R"({"attachments":[],"body":"B",)" + empty_rest + R"("title":"T","transcript":""})"},
      {"an attachment that is a text", R"({"title":"T","body":"B","attachments":["a"]})",
       "error: invalid type: string \"a\", expected struct MeetingAttachment"},
      {"an attachment array of 3", R"({"title":"T","body":"B","attachments":[["a","b","c"]]})",
       "error: invalid length 3, expected fewer elements in array"},
      {"participants that are no list", R"({"title":"T","body":"B","participants":"Anna"})",
       "error: invalid type: string \"Anna\", expected a sequence"},
      {"a participant that is a number", R"({"title":"T","body":"B","participants":[1]})",
       "error: invalid type: integer `1`, expected a string"},
      {"an array of 1", R"(["T"])", "error: invalid length 1, expected struct MeetingPayload with 7 elements"},
      {"an array of 2", R"(["T","B"])",
       R"({"attachments":[],"body":"B",)" + empty_rest + R"("title":"T","transcript":""})"},
      {"an array of 7", R"(["T","B","tr",[["s","n"]],["Anna"],"09:00","10:00"])",
       R"({"attachments":[{"name":"n","slug":"s"}],"body":"B","ended_at":"10:00","participants":["Anna"],)"
       R"("started_at":"09:00","title":"T","transcript":"tr"})"},
      {"an array of 8", R"(["T","B","","",[],[],"",""])",
       "error: invalid length 8, expected fewer elements in array"},
      {"a text", R"("Termin")", "error: invalid type: string \"Termin\", expected struct MeetingPayload"},
      {"null", "null", "error: invalid type: null, expected struct MeetingPayload"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Read as the command reads it: from the bridge's message, with the keys it saw twice.
    auto request = platform::parse_bridge_message(R"({"command":"finalize_meeting","args":{"payload":)" + row.text + "}}");
    ASSERT_TRUE(request.ok()) << request.error();
    // Parsed JSON holds one value per key, so a repetition can no longer be seen in it. The
    // parser's separate list of repeated keys is handed on for that reason.
    const core::ArgReader args("finalize_meeting", request->args, &request->repeated_keys);
    // Only the repetitions below "payload" are passed to the reader, which needs them to refuse a
    // second title or slug.
    auto payload = read_meeting_payload(request->args["payload"], args.repeated_keys_in("payload"));
    // Success and failure share one string form, so the table needs a single expected column.
    EXPECT_EQ(payload ? brain::write_payload_text(meeting_document(*payload)) : "error: " + payload.error(),
              row.expected);
  }
}

// The commands against the stand-in engine, with a brain of profile "one".
class MeetingRuns : public brain::testing::BrainTest {
 protected:
  // Sets what the next engine run does, as steps separated by semicolons. The setting stays until
  // it is replaced or unset.
  void engine_steps(const std::string& steps) { env_.set("KORVANE_FAKE_ENGINE", steps); }
  // Sends the arguments as JSON text, as the page would. The result is the answer's JSON text, or
  // "error: " followed by the message.
  std::string answer(const std::string& name, const json& args) {
    return korvane::testing::page_answer(dispatcher_, app_, name, args.dump());
  }
  std::string analysis_of(const std::string& bytes) {
    json list = json::array();
    // The loop variable is unsigned so that a byte such as 89 hex is sent as 137; as a signed char
    // it could come out negative and be refused.
    for (unsigned char c : bytes) list.push_back(c);
    return answer("analyze_clipboard_image", {{"bytes", list}});
  }
  // The image file the last engine was given; it must be gone.
  fs::path analysed_image() {
    // Reads the arguments the engine recorded. The image comes second, after the flag; with fewer
    // arguments the path is empty.
    const json argv = engine_record().value("argv", json::array());
    return argv.size() > 1 ? fs::path(argv[1].get<std::string>()) : fs::path();
  }

  korvane::testing::AppFixture app_;
  core::Dispatcher dispatcher_{{&meeting_commands()}};
};

// 100 bytes past what a one-shot read collects.
const std::string over_limit = "flood-stdout:" + std::to_string(platform::kMaxCollectedBytes + 100);

TEST_F(MeetingRuns, AnAnalysisRunsOnAPrivateImageThatIsGoneAfterwards) {
  // The image has nine bytes. The engine's answer gives that count and the first eight in hex,
  // which shows that the bytes arrived unchanged, line breaks included.
  EXPECT_EQ(analysis_of(std::string("\x89PNG\r\n\x1a\n\x01", 9)),
            R"("Bild: 9 Bytes, beginnt mit 89504e470d0a1a0a")");
  const json argv = engine_record()["argv"];
  ASSERT_EQ(argv.size(), 3u) << "after the script: the flag, the image, the switch";
  EXPECT_EQ(argv[0], "--analyze-image");
  EXPECT_EQ(argv[2], "--meeting-context");
  const fs::path image = analysed_image();
  // rfind with position 0 looks only at the start, so this tests for a prefix. The part of the
  // name after it is left open.
  EXPECT_EQ(image.filename().string().rfind("korvane-paste-", 0), 0u) << image;
  EXPECT_EQ(image.extension(), ".png");
  // The file existed while the engine ran, since the engine read it, and must be removed once the
  // command has answered.
  EXPECT_FALSE(fs::exists(image));

  struct Row {
    const char* name;
    std::string steps;
    std::string expected;
  };
  // An error message is looked for on standard error, then on standard output, and the exit code
  // is named only if both are silent. Too much output is an error even with exit code 0, since a
  // cut answer would look like a full one. On success only the trailing blanks are removed.
  const Row rows[] = {
      {"a JSON error", "stderr:{\"error\"\\x3a \"kein Modell\"};exit:1", R"(error: kein Modell)"},
      {"silent failure says how the engine ended", "exit:3", "error: Engine ohne Ausgabe beendet (Exit-Code 3)"},
      {"a message on standard output only", "stdout:Kein Modell f\xc3\xbcr Bilder\n;exit:1",
       "error: Kein Modell für Bilder"},
      {"an answer over the limit is no analysis", over_limit + ";exit:0",
       "error: Engine-Ausgabe zu groß (mehr als 64 MiB)"},
      {"leading line break kept, trailing blanks dropped", "stdout:\\n## Folie  \\n \\n;exit:0",
       "\"\\n## Folie\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    engine_steps(row.steps);
    EXPECT_EQ(analysis_of("png"), row.expected);
    // The image must be gone after a failed run as well, so its removal cannot depend on success.
    EXPECT_FALSE(fs::exists(analysed_image()));
  }
}

TEST_F(MeetingRuns, AnalysisRefusalsStartNoEngine) {
  EXPECT_EQ(analysis_of(""), "error: Leeres Bild in der Zwischenablage");
  // The engine writes its record when it runs, so a missing record file shows that the empty image
  // was refused before any start.
  EXPECT_FALSE(fs::exists(record_file()));
  // 256 does not fit in a byte. The list is refused as a whole instead of being cut down to a
  // valid value.
  EXPECT_EQ(answer("analyze_clipboard_image", {{"bytes", {1, 256}}}).rfind("error: invalid args `bytes`", 0), 0u);
  // Points the interpreter at a path that does not exist, so the start itself fails and the
  // system's error text is part of the answer.
  env_.set("VAVAZI_ZIRA_PYTHON", temp_.path() / "no-python");
  EXPECT_EQ(analysis_of("png"), "error: Engine-Start fehlgeschlagen: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(record_file()));
}

TEST_F(MeetingRuns, AttachmentPushAnswersItsRecord) {
  const fs::path file = temp_.path() / "Quartals Plan.pdf";
  // The text has five letters but six bytes, as "ö" takes two in UTF-8; this is the 6 in the
  // engine's record below.
  std::ofstream(file) << "zwölf";
  EXPECT_EQ(answer("push_meeting_attachment", {{"path", file.string()}}),
            R"({"slug":"anhang-quartals-plan","name":"Quartals Plan.pdf","chars":6,"method":"file"})");
  // The path is a single argument although the file name contains a blank.
  EXPECT_EQ(engine_record()["argv"],
            json({"--push-file", file.string(), "--source-type", "meeting-attachment"}));
  EXPECT_EQ(answer("push_meeting_attachment", {{"path", "/nicht/da.pdf"}}),
            "error: Datei nicht gefunden: /nicht/da.pdf");
  // A dropped file whose name is not UTF-8 comes as its file URI; the engine gets its bytes.
  const fs::path bad = temp_.path() / "Plan-\xFF\xFE.pdf";
  // FF and FE cannot occur in UTF-8, so this name cannot be sent to the command as plain text.
  std::ofstream(bad) << "zwölf";
  (void)answer("push_meeting_attachment", {{"path", platform::path_to_text(bad.string())}});
  // The record is searched as raw bytes because it now holds a name that is not valid UTF-8, which
  // JSON text does not allow.
  EXPECT_NE(korvane::testing::read_file(record_file()).find("\"path\": \"" + bad.string() + "\""),
            std::string::npos);
  const struct {
    const char* name;
    std::string steps;
    std::string expected;
  } rows[] = {
      {"text that is no record", "stdout:gespeichert;exit:0",
       "error: unerwartete Engine-Ausgabe: " + parse_json("gespeichert").error()},
      {"silent failure says how the engine ended", "exit:4", "error: Engine ohne Ausgabe beendet (Exit-Code 4)"},
      {"a JSON error on standard output only", "stdout:{\"error\"\x3a \"Brain gesperrt\"};exit:1",
       "error: Brain gesperrt"},
      {"a record over the limit", over_limit + ";exit:0", "error: Engine-Ausgabe zu groß (mehr als 64 MiB)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    engine_steps(row.steps);
    EXPECT_EQ(answer("push_meeting_attachment", {{"path", file.string()}}), row.expected);
  }
}

TEST_F(MeetingRuns, EachRunGetsTheModelProfileItsFileCalls) {
  auto s = settings::load_settings();
  // Builds a profile that differs from the others only in its id and model, so the model name in
  // the environment tells which profile was chosen.
  const auto model = [](const char* id, const char* name) {
    settings::LlmProfile profile;
    profile.id = id;
    profile.provider = "claude";
    profile.model = name;
    return profile;
  };
  // The order matters: "bild" stands first and is the one expected further down, when the default
  // profile cannot be found.
  s.llm_profiles = {model("bild", "bild-modell"), model("pdf", "pdf-modell"), model("std", "std-modell")};
  s.default_profile = "std";
  s.filetype_rules = {{"png", "bild"}, {"pdf", "pdf"}};
  s.facts_extraction_enabled = true;
  ASSERT_TRUE(settings::write_settings_file(s).ok());
  // Joins three variables into one string, with "-" for one that is not set, so a missing value
  // can be told from a wrong one.
  const auto env_of = [](const platform::Command& command) {
    return command.env.get("GBRAIN_CLAUDE_MODEL").value_or("-") + " " +
           command.env.get("GBRAIN_URL").value_or("-") + " " +
           command.env.get("GBRAIN_FACTS_EXTRACTION").value_or("-");
  };
  // The profile follows the extension of the file: "png" leads to the "bild" profile even though
  // "std" is the default.
  EXPECT_EQ(env_of(brain::engine_command_of(meeting_engine_start(s, {}, "/tmp/korvane-paste-1.png"))),
            "bild-modell fake://one 1");
  // The extension is matched without regard to case, so "Plan.PDF" finds the rule for "pdf".
  EXPECT_EQ(env_of(brain::engine_command_of(meeting_engine_start(s, {}, "/x/Plan.PDF"))),
            "pdf-modell fake://one 1");

  const auto finalize_of = [](const settings::Settings& settings) {
    platform::Command command;
    // Starts from an empty environment, so only what finalize_env sets can appear in the result.
    command.env = platform::Environment::empty();
    command.env.set_all(finalize_env(settings));
    return command.env.get("GBRAIN_CLAUDE_MODEL").value_or("-") + " " +
           command.env.get("GBRAIN_URL").value_or("-") + " " +
           command.env.get("GBRAIN_FACTS_EXTRACTION").value_or("-");
  };
  EXPECT_EQ(finalize_of(s), "std-modell fake://one -") << "no file-type rule, no facts switch";
  // No profile has this id, so the first in the list is used instead.
  s.default_profile = "gone";
  EXPECT_EQ(finalize_of(s), "bild-modell fake://one -") << "the first profile";
  s.llm_profiles.clear();
  // With no profiles left the model variable is not set at all, while the brain's address is still
  // passed on.
  EXPECT_EQ(finalize_of(s), "- fake://one -");
}

TEST_F(MeetingRuns, TheFinishedMeetingReachesTheEngineAsGoldenBytes) {
  // Holds the cases in which writing the document could go wrong: quotes, a line break, characters
  // outside ASCII and a key that is no field.
  const json payload = {
      {"title", "Planung \"Q1\""},   {"body", "Notizen\nmit Zeile"},
      {"transcript", "Grüße – 🌧"},   {"attachments", {{{"slug", "plan"}, {"name", "Plan.pdf"}}}},
      {"participants", {"Ben", "Anna"}}, {"started_at", "2026-12-16T09:00:00.000Z"},
      {"ended_at", "2026-12-16T10:00:00.000Z"}, {"ignored", true}};
  EXPECT_EQ(answer("finalize_meeting", {{"payload", payload}}), R"("termin-planung-q1")");
  // The engine must receive exactly these bytes: keys sorted, no blanks between them, "Grüße" and
  // the emoji not escaped, the unknown key gone. The participants keep the page's order, Ben
  // before Anna.
  EXPECT_EQ(engine_record().value("push_meeting", ""),
            "{\"attachments\":[{\"name\":\"Plan.pdf\",\"slug\":\"plan\"}],\"body\":\"Notizen\\nmit Zeile\","
            "\"ended_at\":\"2026-12-16T10:00:00.000Z\",\"participants\":[\"Ben\",\"Anna\"],"
            "\"started_at\":\"2026-12-16T09:00:00.000Z\",\"title\":\"Planung \\\"Q1\\\"\","
            "\"transcript\":\"Grüße – 🌧\"}");
  // The meeting is not among the arguments; the flag stands alone and the document goes through
  // standard input.
  EXPECT_EQ(engine_record()["argv"], json({"--push-meeting"}));

  EXPECT_EQ(answer("finalize_meeting", {{"payload", {{"body", "B"}}}}),
            "error: invalid args `payload` for command `finalize_meeting`: missing field `title`");
  // Without any payload only the start of the message is compared, which names the argument at
  // fault.
  EXPECT_EQ(answer("finalize_meeting", json::object()).rfind("error: invalid args `payload`", 0), 0u);
  // A field the page's text gives twice: the bridge kept the last, the command still refuses it.
  EXPECT_EQ(korvane::testing::page_answer(dispatcher_, app_, "finalize_meeting",
                                          R"({"payload":{"title":"T","body":"B","title":"U"}})"),
            "error: invalid args `payload` for command `finalize_meeting`: duplicate field `title`");
}

TEST_F(MeetingRuns, FinishingFailuresNeverHang) {
  // 4 MiB is far more than a pipe holds, so the write cannot finish unless the engine reads. That
  // is what makes a blocked writer possible in the rows that use it.
  const json big = {{"title", "T"}, {"body", std::string(4 << 20, 'b')}};
  struct Row {
    const char* name;
    std::string steps;
    json payload;
    std::string expected;
  };
  // An engine that exits without reading breaks the pipe, but its own message, if there is one,
  // wins over the pipe error. In the flood row the engine fills standard error before it reads, so
  // the command has to drain that output while it is still writing; doing one after the other
  // would leave both sides waiting. The traceback is cut to 300 characters: "Traceback" and the
  // line break make 10, and 290 letters follow. A missing slug gives an empty text, not an error.
  const Row rows[] = {
      {"exits at once without reading", "exit:0", big, "error: Broken pipe (os error 32)"},
      {"says why before it stops reading", "stderr:{\"error\"\\x3a \"Brain gesperrt\"};exit:1", big,
       "error: Brain gesperrt"},
      {"1 MiB on standard error first, then reads", "flood-stderr:1048576", big, R"("termin-t")"},
      {"a long traceback", "stderr:Traceback\\n" + std::string(1000, 'z') + ";read-stdin;exit:2",
       {{"title", "T"}, {"body", "B"}}, "error: Traceback\n" + std::string(290, 'z')},
      {"an answer without slug", "read-stdin;stdout:{};exit:0", {{"title", "T"}, {"body", "B"}}, R"("")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    engine_steps(row.steps);
    EXPECT_EQ(answer("finalize_meeting", {{"payload", row.payload}}), row.expected);
  }
  // Clears the steps of the last row; the failure below comes from the missing interpreter, before
  // any step could run.
  env_.unset("KORVANE_FAKE_ENGINE");
  env_.set("VAVAZI_ZIRA_PYTHON", temp_.path() / "no-python");
  EXPECT_EQ(answer("finalize_meeting", {{"payload", {{"title", "T"}, {"body", "B"}}}}),
            "error: Engine-Start fehlgeschlagen: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane::audio
