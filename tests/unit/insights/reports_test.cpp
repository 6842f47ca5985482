/*
 * Follows a question to a saved report: an engine run yields raw text, the text is split into
 * answer and sources, rendered as Markdown and written to the Downloads folder. The engine tests
 * steer a fake engine through KORVANE_FAKE_ENGINE, which must be set before the call under test
 * because the run picks it up from the environment. The rendering tests are plain functions from
 * string to string and need no fixture. The saving tests mostly pass a fixed time, so that whole
 * file names can be compared.
 */
#include "insights/reports.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "brain/engine_run.hpp"
#include "insights/aha.hpp"
#include "insights_fixture.hpp"

namespace korvane::insights {
namespace {

using testing::InsightsTest;

// Reduces a Result of whatever value type to a string, so that readers with different results fit
// one table of functions. A success becomes "no error", which fails the comparison with a readable
// text instead of asking a success for its error.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "no error" : result.error();
}

class ReportsTest : public InsightsTest {};

// On exit 0 the output comes back as it is, blanks included. Otherwise the error is standard error
// without the blank lines around it, or a fixed text when nothing was written there; what reached
// standard output before the failure ("half") is not used.
TEST_F(ReportsTest, AThinkRunGivesTheOutputOrTheEnginesMessage) {
  struct Row {
    const char* name;
    const char* steps;
    bool ok;
    std::string text;
  };
  // The doubled backslashes leave \n and \xff as escapes in the steps, and the fake engine turns
  // them into bytes. The expected texts use real line feeds.
  const Row rows[] = {
      {"plain text", "stdout:Hallo\\n;exit:0", true, "Hallo\n"},
      {"JSON, untrimmed", "stdout:  {\"answer\":\"A\"}\\n\\n;exit:0", true, "  {\"answer\":\"A\"}\n\n"},
      {"invalid UTF-8 counts as empty", "stdout:ab\\xff;exit:0", true, ""},
      {"exit 1, empty standard error", "stdout:half;exit:1", false, "think fehlgeschlagen"},
      {"exit 1, traceback", "stderr:\\nTraceback (most recent call last):\\n  File \"v.py\"\\nValueError: x\\n\\n;exit:1",
       false, "Traceback (most recent call last):\n  File \"v.py\"\nValueError: x"},
      {"killed by a signal", "stderr:weg;kill-self:9", false, "weg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    env_.set("KORVANE_FAKE_ENGINE", row.steps);
    auto answer = run_think_question("one", "Was ist neu?");
    // Must stop the test on a mismatch: the next line picks value() or error() by row.ok and would
    // otherwise read the side that is not there.
    ASSERT_EQ(answer.ok(), row.ok);
    EXPECT_EQ(row.ok ? answer.value() : answer.error(), row.text);
  }
}

// An answer past the collecting limit is cut: it must fail, never be stored as a whole report
// or handed on as the questions, whether the engine was stopped or had ended with 0 already.
TEST_F(ReportsTest, AnAnswerOverTheLimitFailsInsteadOfBeingCut) {
  const std::string over = std::to_string(platform::kMaxCollectedBytes + 100);
  const struct {
    const char* name;
    std::function<std::string()> error;
  } readers[] = {
      {"report question", [] { return error_of(run_think_question("one", "Was ist neu?")); }},
      {"aha questions", [] { return error_of(aha_questions("one")); }},
  };
  // With ";hang" the fake engine does not end after its output, so the reader has to stop it
  // instead of waiting for an exit status.
  for (const char* end : {";exit:0", ";hang"}) {
    env_.set("KORVANE_FAKE_ENGINE", "flood-stdout:" + over + end);
    for (const auto& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + end);
      EXPECT_EQ(reader.error(), brain::kEngineOutputTooLarge);
    }
  }
}

TEST_F(ReportsTest, TheQuestionIsOneArgumentForTheChosenKnowledgeBase) {
  auto answer = run_think_question("one", "Was gilt; \"heute\" $HOME");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Antwort von fake://one: Was gilt; \"heute\" $HOME\n");
  auto record = parse_json(read(record_file()));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)["argv"], json::array({"--think", "Was gilt; \"heute\" $HOME"}));
}

TEST_F(ReportsTest, AnEngineThatCannotStartGivesTheStartError) {
  // Nothing exists at this path, so the start itself fails and there is no exit status or standard
  // error to build a message from.
  env_.set("VAVAZI_ZIRA_PYTHON", temp_.path() / "kein-python");
  auto answer = run_think_question("one", "Frage");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "python3 konnte nicht gestartet werden: No such file or directory (os error 2)");
}

// The output counts as structured only if all of it is one JSON object; an array, or an object
// followed by text, is shown as plain text. A string "answer" is used untouched, otherwise the
// whole trimmed output is the answer. Sources are read from a "citations" array even when "answer"
// is missing or not a string.
TEST(ThinkAnswer, AnswerAndSourcesComeFromOneJsonObjectOnly) {
  struct Row {
    const char* name;
    std::string output;
    std::string answer;
    std::vector<std::string> sources;
  };
  // In the mixed row "x" is its own label, the second entry gives its title, and the third falls
  // through to "slug" because its title is a number. The entry with only a url and the bare 5 have
  // no label and are dropped, which leaves x, T, s. An empty string still counts as a source.
  const Row rows[] = {
      {"plain text", "  Hallo \n", "Hallo", {}},
      {"answer and mixed citations",
       R"({"answer":"A","citations":["x",{"title":"T"},{"title":3,"slug":"s"},{"url":"u"},5]})", "A",
       {"x", "T", "s"}},
      {"citations without answer", R"( {"citations":["x"]} )", R"({"citations":["x"]})", {"x"}},
      {"answer not a string", R"({"answer":5,"citations":[{"page":"p"}]})", R"({"answer":5,"citations":[{"page":"p"}]})", {"p"}},
      {"only result", R"({"result":"r"})", R"({"result":"r"})", {}},
      {"object then text", "{\"answer\":\"A\"}\nmehr", "{\"answer\":\"A\"}\nmehr", {}},
      {"answer keeps its blanks", R"({"answer":"  A\n\n"})", "  A\n\n", {}},
      {"citations an object", R"({"answer":"A","citations":{"title":"T"}})", "A", {}},
      {"citations a string", R"({"answer":"A","citations":"T"})", "A", {}},
      {"name, id and an empty label", R"({"answer":"A","citations":[{"id":"i","name":"n"},{"id":"i"},""]})", "A",
       {"n", "i", ""}},
      {"an array", R"(["A"])", R"(["A"])", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(think_answer_text(row.output), row.answer);
    std::string expected = "# L\n\n## Frage\n\nF\n\n## Antwort\n\n" + row.answer + "\n";
    // The heading for sources may appear only when there is at least one; without any, the
    // document ends after the answer.
    if (!row.sources.empty()) {
      expected += "\n## Quellen\n\n";
      for (const auto& source : row.sources) expected += "- " + source + "\n";
    }
    EXPECT_EQ(render_report_markdown("L", "F", row.output), expected);
  }
}

// Spells whole documents out, where the test above assembles them from parts. An empty answer
// still keeps its heading and an empty line.
TEST(ReportDocument, GoldenWithAndWithoutSources) {
  EXPECT_EQ(render_report_markdown("Wochenbericht", "Was war neu?", "Hallo"),
            "# Wochenbericht\n\n## Frage\n\nWas war neu?\n\n## Antwort\n\nHallo\n");
  EXPECT_EQ(render_report_markdown("Wochenbericht", "Was war neu?\nUnd?",
                                   R"({"answer":"Zwei Dinge.","citations":["Alpha",{"slug":"beta"}]})"),
            "# Wochenbericht\n\n## Frage\n\nWas war neu?\nUnd?\n\n## Antwort\n\nZwei Dinge.\n\n"
            "## Quellen\n\n- Alpha\n- beta\n");
  // Output that is not valid UTF-8 never reaches the document as raw bytes.
  EXPECT_EQ(render_report_markdown("L", "F", ""), "# L\n\n## Frage\n\nF\n\n## Antwort\n\n\n");
}

TEST_F(ReportsTest, AReportIsSavedInDownloadsAndNeverReplacesOne) {
  const std::string document = "# Wochenbericht\n\nText ü\n";
  // The outer blanks go, slash and colon each become a dash and the inner blank stays, which gives
  // "Woche-Bericht- 1".
  auto first = save_report_markdown_at(" Woche/Bericht: 1 ", document, 1700000000);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, (home() / "Downloads" / "korvane-bericht-Woche-Bericht- 1-1700000000.md").string());
  EXPECT_EQ(read(*first), document);

  // Same label and same second as before, so the names collide: the new file gets " (2)" and the
  // first keeps its text.
  auto second = save_report_markdown_at(" Woche/Bericht: 1 ", "zweiter", 1700000000);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, (home() / "Downloads" / "korvane-bericht-Woche-Bericht- 1-1700000000 (2).md").string());
  EXPECT_EQ(read(*first), document);
  EXPECT_EQ(read(*second), "zweiter");

  // The current time is part of this name, so only the beginning is compared. An empty label falls
  // back to "Bericht".
  auto now = save_report_markdown("", "x");
  ASSERT_TRUE(now.ok()) << now.error();
  EXPECT_EQ(std::filesystem::path(*now).filename().string().rfind("korvane-bericht-Bericht-", 0), 0u);
}

TEST_F(ReportsTest, ALongLabelInAWideScriptIsCutToFitTheFileSystem) {
  std::string label;
  // Each character takes 3 bytes, so the label has 240. With the 16 bytes of "korvane-bericht-",
  // 11 for the time and 3 for ".md" the name would reach 270, over the 255 checked below. The
  // label has to give way, since time and ending must survive.
  for (int i = 0; i < 80; ++i) label += "漢";
  // The second pass saves under the same label and time, so the 4 bytes of " (2)" have to fit as
  // well.
  for (const char* copy : {"", " (2)"}) {
    SCOPED_TRACE(copy);
    auto saved = save_report_markdown_at(label, "x", 1700000000);
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::string name = std::filesystem::path(*saved).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(std::string("-1700000000") + copy + ".md")) << name;
  }
}

TEST_F(ReportsTest, ADownloadsFolderThatCannotBeMadeGivesTheSystemsText) {
  // A plain file where the folder belongs makes creating the folder fail.
  write(home() / "Downloads", "eine Datei, kein Ordner");
  auto saved = save_report_markdown_at("L", "x", 1);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("(os error"), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace korvane::insights
