/*
 * Tests when the offer is due, how its marker files are written, and how the engine's questions
 * are passed on. The state lives in files: the push history, the first-seen date and the done
 * marker, which the tests write and aha_status then judges. The fixture holds the date at kMay31,
 * so the day counts do not depend on when the tests run.
 */
#include "insights/aha.hpp"

#include <gtest/gtest.h>

#include "insights_fixture.hpp"
#include "platform/date.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMay31 = 1717156800;  // 2024-05-31 12:00 UTC; 14 days back is 2024-05-17

class AhaTest : public testing::InsightsTest {
 protected:
  void history(int ok, int others = 0) {
    std::string text;
    for (int i = 0; i < ok; ++i) text += R"({"status":"ok","ts":1})" "\n";
    // Upper-case "OK" must not count as a push. With three such lines, a row of 49 pushes has 52
    // entries and would wrongly reach 50 if letter case were ignored.
    for (int i = 0; i < others; ++i) text += R"({"status":"OK","ts":1})" "\n";
    write(data_dir() / "history.jsonl", text);
  }
  bool eligible() {
    const auto status = aha_status();
    EXPECT_EQ(status.size(), 1u);
    // The default hides a missing key as false, which is why the size is checked first.
    return status.value("eligible", false);
  }

  platform::ScopedDateOverride date_{kMay31, "UTC"};
};

TEST_F(AhaTest, TheOfferIsDueAfterFiftyPushesOrTwoWeeksUntilDismissed) {
  enum class Done { No, File, EmptyFile, Folder };
  struct Row {
    const char* name;
    Done done;
    int ok_pushes;
    std::optional<std::string> first_seen;
    bool eligible;
  };
  // Either limit is enough: 50 pushes, or a first-seen date of 2024-05-17 or earlier, 14 days
  // before the fixed date. The date is trimmed, and a blank marker sorts before any date and so
  // counts as old. The done marker overrides both by merely existing, whatever it contains, even
  // as a folder.
  const Row rows[] = {
      {"49 pushes, first seen 13 days ago", Done::No, 49, "2024-05-18", false},
      {"50 pushes", Done::No, 50, "2024-05-18", true},
      {"50 pushes, no marker", Done::No, 50, std::nullopt, true},
      {"49 pushes, first seen 14 days ago", Done::No, 49, "2024-05-17", true},
      {"first seen with a line break", Done::No, 0, "2024-05-17\n", true},
      {"first seen today", Done::No, 0, "2024-05-31", false},
      {"no marker", Done::No, 49, std::nullopt, false},
      {"an empty marker sorts first", Done::No, 0, " \n", true},
      {"dismissed", Done::File, 500, "2024-01-01", false},
      {"dismissed by an empty file", Done::EmptyFile, 500, std::nullopt, false},
      {"dismissed by a folder", Done::Folder, 500, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's markers; remove_all is needed because the done marker may have
    // been a folder.
    fs::remove_all(aha_done_path());
    fs::remove(aha_first_seen_path());
    if (row.first_seen) write(aha_first_seen_path(), *row.first_seen);
    if (row.done == Done::File) write(aha_done_path(), "1");
    if (row.done == Done::EmptyFile) write(aha_done_path(), "");
    if (row.done == Done::Folder) fs::create_directories(aha_done_path());
    history(row.ok_pushes, 3);
    EXPECT_EQ(eligible(), row.eligible);
  }
}

TEST_F(AhaTest, FirstSeenIsWrittenOnceAndDismissalStays) {
  record_aha_first_seen();
  EXPECT_EQ(read(aha_first_seen_path()), "2024-05-31");
  {
    // Moves the date to 2024-06-20 for this block. The second recording must keep the old date, or
    // the 14 days would start again and the offer would not be due.
    platform::ScopedDateOverride later(kMay31 + 20 * 86400, "UTC");
    record_aha_first_seen();
    EXPECT_EQ(read(aha_first_seen_path()), "2024-05-31");
    EXPECT_TRUE(eligible());
  }
  EXPECT_FALSE(eligible());
  aha_dismiss();
  aha_dismiss();
  EXPECT_EQ(read(aha_done_path()), "1");
  // Sixty pushes would make the offer due, so the dismissal alone keeps it away.
  history(60);
  EXPECT_FALSE(eligible());
}

TEST_F(AhaTest, QuestionsAreTheEnginesAnswerUnchanged) {
  use_brain({{"aha_questions", {"Wer ist Anna?", "Was plant Acme?"}}});
  auto answer = aha_questions("one");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, json::parse(R"({"questions":[{"question":"Wer ist Anna?"},{"question":"Was plant Acme?"}]})"));
  auto record = parse_json(read(record_file()));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)["argv"], json::array({"--aha-questions", "5"}));

  struct Row {
    const char* steps;
    bool ok;
    std::string answer;
  };
  // JSON on standard output is the answer even when the engine exits with 1; with nothing there,
  // the text from standard error becomes the error.
  const Row rows[] = {
      {"stdout:[1,2];exit:0", true, "[1,2]"},
      {"stdout:{\"questions\":[]};exit:1", true, R"({"questions":[]})"},
      {"stderr:Kein Modell konfiguriert;exit:1", false, "Kein Modell konfiguriert"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.steps);
    env_.set("KORVANE_FAKE_ENGINE", row.steps);
    auto result = aha_questions("one");
    ASSERT_EQ(result.ok(), row.ok);
    EXPECT_EQ(row.ok ? dump_compact(*result) : result.error(), row.answer);
  }
  env_.unset("KORVANE_FAKE_ENGINE");
}

}  // namespace
}  // namespace korvane::insights
