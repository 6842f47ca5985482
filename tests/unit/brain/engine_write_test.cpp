#include "brain/engine_write.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"

namespace korvane::brain {
namespace {

using testing::BrainTest;

// Folds value and error into one string, so a table row can expect either with a single
// comparison. The "error: " mark keeps a failure from passing as a value with the same text.
std::string outcome(const Result<json>& result) {
  return result.ok() ? result->dump() : "error: " + result.error();
}

// The steps travel in the environment of the whole process, which is not safe to change while
// other threads read it; hence the rule on engine_steps.
class EngineWriteTest : public BrainTest {
 protected:
  // The stand-in runs `steps` before it reads its input (set while no thread of the test runs).
  void engine_steps(const std::string& steps) { env_.set("KORVANE_FAKE_ENGINE", steps); }
};

TEST_F(EngineWriteTest, TheExitCodeAndTheStreamsDecideTheOutcome) {
  struct Row {
    const char* name;
    std::string steps;
    std::string expected;
  };
  const std::string long_message(400, 'm');
  // With a failing exit code an "error" member that holds text wins, taken whole even at 400
  // characters; plain text is cut to 300. A member that is not text leaves the JSON itself as the
  // message, and an empty one falls back to how the engine ended. With exit code 0 the output has
  // to be JSON, and the parser's own message is appended, computed here so that the test does not
  // depend on its wording.
  const Row rows[] = {
      {"the error member, whole", "stderr: {\"error\"\\x3a \"" + long_message + "\"} ;exit:1",
       "error: " + long_message},
      {"an error member that is no text", "stderr:{\"error\"\\x3a5}\\n;exit:1", "error: {\"error\":5}"},
      {"JSON on standard output does not save a failure: it is the engine's text",
       "stdout:{\"ok\"\\x3atrue};exit:1", "error: {\"ok\":true}"},
      {"an error member on standard output only", "stdout:{\"error\"\\x3a \"Seite gesperrt\"}\\n;exit:1",
       "error: Seite gesperrt"},
      {"an empty error member", "stderr:{\"error\"\\x3a \"\"};exit:4",
       "error: Engine ohne Ausgabe beendet (Exit-Code 4)"},
      {"plain standard error, cut to 300", "stderr:  " + long_message + " \\n;exit:2",
       "error: " + long_message.substr(0, 300)},
      {"killed", "kill-self:9", "error: Engine ohne Ausgabe beendet (Signal 9)"},
      {"exit 0 without output", "exit:0",
       "error: unerwartete Engine-Ausgabe: " + parse_json("").error()},
      {"exit 0 with text", "stdout:gespeichert;exit:0",
       "error: unerwartete Engine-Ausgabe: " + parse_json("gespeichert").error()},
      {"a value with blanks around it", "stdout:  {\"saved\"\\x3a2}\\n\\n;exit:0", R"({"saved":2})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    engine_steps(row.steps);
    EXPECT_EQ(outcome(run_engine_write("one", "--add-tag", R"({"slug":"a","tag":"b"})")), row.expected);
  }
}

TEST_F(EngineWriteTest, APayloadThatDoesNotReachTheEngineIsTheFailure) {
  // Far more than a pipe holds; the engine ends before reading any of it, whatever it says.
  const std::string payload = "[\"" + std::string(8 << 20, 'x') + "\"]";
  for (const char* steps : {"stdout:{\"saved\"\\x3a1};exit:0", "stderr:{\"error\"\\x3a \"Eingabe zu groß\"};exit:1"}) {
    SCOPED_TRACE(steps);
    engine_steps(steps);
    // Error 32 is EPIPE: the reader closed the pipe with most of the 8 MiB unsent. It has to win
    // over both replies, because a "saved" from an engine that did not read the payload would
    // report a write that did not happen.
    EXPECT_EQ(outcome(run_engine_write("one", "--quality-save", payload)), "error: Broken pipe (os error 32)");
  }
}

TEST_F(EngineWriteTest, ALargePayloadWithUmlautsArrivesUnchanged) {
  json items = json::array();
  for (int i = 0; i < 40000; ++i) {
    items.push_back({{"topic", "Thema " + std::to_string(i)}, {"question", "Wie geht's, Jürgen?"},
                     {"answer", "Grüße aus Köln – 🌧"}});
  }
  const std::string payload = write_payload_text(items);
  // Guards the test itself: a payload of more than 3 MiB cannot sit in a pipe buffer, so the
  // engine has to read while the writer is still writing.
  ASSERT_GT(payload.size(), 3u << 20);
  EXPECT_EQ(outcome(run_engine_write("one", "--quality-save", payload)), R"({"saved":40000})");
  // Compares what the engine read byte for byte with what was sent, so a lost or re-encoded part
  // shows even if the count of 40000 is right.
  EXPECT_EQ(engine_record().value("stdin", ""), payload);
  EXPECT_EQ(payload.find("\\u"), std::string::npos) << "UTF-8, not escapes";
}

TEST_F(EngineWriteTest, AnEngineThatCannotStartGivesTheSystemsText) {
  env_.set("VAVAZI_ZIRA_PYTHON", temp_.path() / "no-python");
  EXPECT_EQ(outcome(run_engine_write("one", "--add-tag", "{}")),
            "error: No such file or directory (os error 2)");
}

TEST_F(EngineWriteTest, OverlappingWritesEachGetTheirOwnEngine) {
  use_brain({{"pages", {{"a", {{"title", "A"}}}, {"b", {{"title", "B"}}}}}});
  std::vector<std::thread> writers;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> outcomes(6);
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&, i] {
      const json payload = {{"slug", i % 2 ? "a" : "b"}, {"tag", "t" + std::to_string(i)}};
      outcomes[i] = outcome(run_engine_write("one", "--add-tag", write_payload_text(payload)));
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& text : outcomes) EXPECT_NE(text.find("\"ok\":true"), std::string::npos) << text;
  const auto brain = stored_brain();
  // Odd numbers tag page a and even ones page b, three each with distinct tags. A total below 6
  // would mean that one write had overwritten another's change.
  EXPECT_EQ(brain["pages"]["a"]["tags"].size() + brain["pages"]["b"]["tags"].size(), 6u);
}

}  // namespace
}  // namespace korvane::brain
