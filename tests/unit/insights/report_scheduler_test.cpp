#include "insights/report_scheduler.hpp"

#include <gtest/gtest.h>

#include "insights/report_records.hpp"
#include "insights_fixture.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;
using settings::ScheduledReport;

// Friday 2024-05-31 09:30 UTC.
constexpr std::int64_t kFriday0930 = 1717147800;

// Builds an enabled report that is due daily at the given hour. The empty default frequency means
// daily, and the weekday only matters once the frequency is "weekly".
ScheduledReport report(const char* id, std::uint8_t hour, const char* frequency = "", std::uint8_t weekday = 0) {
  ScheduledReport r;
  r.id = id;
  r.label = id;
  r.question = "Was ist neu?";
  r.frequency = frequency;
  r.weekday = weekday;
  r.hour = hour;
  r.enabled = true;
  return r;
}

TEST(ReportSchedule, NumbersAndTheMomentOfOneCheck) {
  struct Row {
    const char* text;
    std::optional<std::uint8_t> value;
  };
  // The value has to fit into eight bits, so 255 is the last one accepted and 256 gives nothing
  // instead of wrapping to 0. A leading plus and any run of zeros are fine, but a minus, a space
  // or a lone sign is not. The range of hours or weekdays is not checked at this step.
  const Row numbers[] = {{"07", 7}, {"+5", 5}, {"255", 255}, {"0", 0}, {"256", std::nullopt},
                         {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"1 ", std::nullopt},
                         {"00000000000000000009", 9}};
  for (const auto& row : numbers) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_schedule_number(row.text), row.value);
  }

  platform::DateInputs inputs{platform::Os::Linux, kFriday0930, "UTC"};
  EXPECT_EQ(current_schedule_time(inputs), (ScheduleTime{5, 9, "2024-05-31"}));
  // One second before midnight, every field is that second's: Friday, 23, the 31st.
  inputs.now = 1717199999;
  EXPECT_EQ(current_schedule_time(inputs), (ScheduleTime{5, 23, "2024-05-31"}));
  // Berlin is two hours ahead in summer, so the same instant changes weekday, hour and date
  // together.
  inputs.time_zone = "Europe/Berlin";  // already Saturday 01:59:59 there
  EXPECT_EQ(current_schedule_time(inputs), (ScheduleTime{6, 1, "2024-06-01"}));
  // For Windows inputs the date query yields nothing, and the schedule time is then absent as a
  // whole instead of partly filled.
  inputs.os = platform::Os::Windows;
  EXPECT_EQ(current_schedule_time(inputs), std::nullopt);
  EXPECT_EQ(query_date_field("%F", inputs), std::nullopt);
}

TEST(ReportSchedule, DueReportsInListOrderOncePerDayAndId) {
  const ScheduleTime friday9{5, 9, "2024-05-31"};
  auto disabled = report("off", 9);
  disabled.enabled = false;
  struct Row {
    const char* name;
    std::vector<ScheduledReport> reports;
    std::map<std::string, std::string> last_run;
    std::vector<std::size_t> due;
  };
  // The frequency is compared exactly: "Weekly" and " weekly" are not the weekly word, so their
  // weekdays 1 and 2 are ignored and both run on this Friday. Out-of-range values such as weekday
  // 8 or hour 24 simply never match. Of two reports with the same id only index 0 is due, because
  // choosing it already marks the day for that id.
  const Row rows[] = {
      {"daily at its hour", {report("a", 9)}, {}, {0}},
      {"disabled", {disabled}, {}, {}},
      {"another hour", {report("a", 8), report("b", 10)}, {}, {}},
      {"weekly on its weekday", {report("a", 9, "weekly", 5)}, {}, {0}},
      {"weekly on another weekday", {report("a", 9, "weekly", 4)}, {}, {}},
      {"Weekly and ' weekly' count as daily", {report("a", 9, "Weekly", 1), report("b", 9, " weekly", 2)}, {}, {0, 1}},
      {"weekday 0 or 8", {report("a", 9, "weekly", 0), report("b", 9, "weekly", 8)}, {}, {}},
      {"hour 24", {report("a", 24)}, {}, {}},
      {"already run today", {report("a", 9)}, {{"a", "2024-05-31"}}, {}},
      {"run yesterday", {report("a", 9)}, {{"a", "2024-05-30"}}, {0}},
      {"two reports with one id", {report("a", 9), report("a", 9)}, {}, {0}},
      {"an empty id is a key", {report("", 9), report("", 9)}, {{"x", "2024-05-31"}}, {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy is needed because due_reports writes today's date into the map for the reports it
    // picks, and the table rows are const.
    auto last_run = row.last_run;
    EXPECT_EQ(due_reports(row.reports, friday9, last_run), row.due);
    for (const auto index : row.due) EXPECT_EQ(last_run.at(row.reports[index].id), "2024-05-31");
  }
}

class ReportRunTest : public testing::InsightsTest {
 protected:
  fs::path last_run() { return data_dir() / "reports-last-run.json"; }
  // A missing Downloads folder counts as no files. Call this only while Downloads is absent or a
  // folder, since iterating over a plain file throws. The order of the entries is unspecified, so
  // index into the result only when it holds a single file.
  std::vector<fs::path> downloads() {
    std::vector<fs::path> files;
    if (fs::exists(home() / "Downloads")) {
      for (const auto& entry : fs::directory_iterator(home() / "Downloads")) files.push_back(entry.path());
    }
    return files;
  }
  // Replaces the stored settings completely, so reports from an earlier call are gone;
  // use_settings adds the knowledge base again.
  void schedule(std::vector<ScheduledReport> reports) {
    settings::Settings s;
    s.scheduled_reports = std::move(reports);
    use_settings(s);
  }
  ReportRequest request(const std::string& webhook = "") {
    return {"one", "r1", "Wochenbericht", "Was ist neu?", webhook, "", ""};
  }

  // The receiver's constructor needs this path, so the folder has to be declared first; it also
  // outlives the receiver that way.
  korvane::testing::ScopedTempDir receiver_root_;
  korvane::testing::HttpsTestServer receiver_{receiver_root_.path()};
  platform::DateInputs friday_{platform::Os::Linux, kFriday0930, "UTC"};
};

TEST_F(ReportRunTest, ACheckRunsTheDueReportOnceADayAndPostsIt) {
  auto due = report("r1", 9);
  due.label = "Frühbericht";
  // The blanks around the address must be trimmed before posting, otherwise the request would not
  // reach the receiver.
  due.webhook_url = " " + receiver_.url("/hook") + " ";
  schedule({due, report("later", 10)});

  report_check(shell_, friday_);
  ASSERT_EQ(shell_.notifications.size(), 1u);
  EXPECT_EQ(shell_.notifications[0],
            std::make_pair(std::string("Frühbericht"), std::string("Bericht ist fertig — als Markdown in Downloads abgelegt.")));
  const auto files = downloads();
  ASSERT_EQ(files.size(), 1u);
  // Only the start of the file name is compared, which shows that the umlaut of the label is kept.
  EXPECT_EQ(files[0].filename().string().rfind("korvane-bericht-Frühbericht-", 0), 0u);
  EXPECT_NE(read(files[0]).find("Antwort von fake://one: Was ist neu?"), std::string::npos);
  ASSERT_EQ(receiver_.received().size(), 1u);
  EXPECT_TRUE(read_report_deliveries().at("r1").ok);
  EXPECT_EQ(read(last_run()), R"({"r1":"2024-05-31"})");

  // The same day it does not run again; neither does a day without a date.
  report_check(shell_, friday_);
  friday_.os = platform::Os::Windows;
  report_check(shell_, friday_);
  EXPECT_EQ(shell_.notifications.size(), 1u);
  EXPECT_EQ(downloads().size(), 1u);
}

TEST_F(ReportRunTest, AFailedScheduledRunNotifiesAndCountsAsDone) {
  auto failing = report("q", 9);
  // The webhook is set so that the empty receiver below proves something: a run without an answer
  // posts nothing.
  failing.webhook_url = receiver_.url("/hook");
  schedule({failing});
  env_.set("KORVANE_FAKE_ENGINE", "stderr:Engine weg;exit:1");
  report_check(shell_, friday_);
  env_.unset("KORVANE_FAKE_ENGINE");
  ASSERT_EQ(shell_.notifications.size(), 1u);
  EXPECT_EQ(shell_.notifications[0].second, "Bericht fehlgeschlagen: Engine weg");
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(receiver_.received().empty());
  // The day is marked although the run failed, so a broken engine is not asked again at the next
  // check of the same hour.
  EXPECT_EQ(read(last_run()), R"({"q":"2024-05-31"})");

  // A file that cannot be saved is still posted; a failing post is notified.
  write(home() / "Downloads", "a file where the folder belongs");
  auto unsaved = report("u", 9);
  unsaved.webhook_url = receiver_.url("/status/404/");
  schedule({unsaved});
  // Clearing the list lets the count of two below belong to this check alone.
  shell_.notifications.clear();
  report_check(shell_, friday_);
  ASSERT_EQ(shell_.notifications.size(), 2u);
  // Saving and posting are independent in a scheduled run, so both failures are notified, in that
  // order. The system's reason after the prefix is not compared.
  EXPECT_EQ(shell_.notifications[0].second.rfind("Bericht erzeugt, aber nicht speicherbar: ", 0), 0u);
  EXPECT_EQ(shell_.notifications[1].second, "Webhook-Zustellung fehlgeschlagen: HTTP 404");
  // The entry "q" stays although that report is no longer in the settings; a check adds to the
  // last-run dates and does not rebuild them.
  EXPECT_EQ(read(last_run()), R"({"q":"2024-05-31","u":"2024-05-31"})");
}

TEST_F(ReportRunTest, OnDemandRunsAnswerThePathAndTheWebhooksOutcome) {
  auto plain = run_report_now(request());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->webhook_ok, std::nullopt);
  EXPECT_EQ(plain->webhook_detail, "");
  EXPECT_EQ(read(plain->path),
            "# Wochenbericht\n\n## Frage\n\nWas ist neu?\n\n## Antwort\n\nAntwort von fake://one: Was ist neu?\n");

  auto posted = run_report_now(request(receiver_.url("/hook")));
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->webhook_ok, true);
  // A refused webhook does not fail the run, because the file is already saved; the refusal is
  // told in the result's webhook fields.
  auto refused = run_report_now(request(receiver_.url("/status/404/")));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->webhook_ok, false);
  EXPECT_EQ(refused->webhook_detail, "HTTP 404");
  auto blank = run_report_now(request("  "));
  EXPECT_EQ(blank->webhook_ok, std::nullopt);
  // Two requests arrived, the accepted one and the one answered with 404. The blank address is
  // treated like none and sent nothing.
  EXPECT_EQ(receiver_.received().size(), 2u);
  // On-demand runs leave no last-run date, so they do not use up the scheduled run of that day.
  EXPECT_FALSE(fs::exists(last_run()));
  EXPECT_TRUE(shell_.notifications.empty());

  // A knowledge report with a blank frequency is weekly.
  auto knowledge = request();
  knowledge.kind = "knowledge";
  knowledge.frequency = " ";
  auto built = run_report_now(knowledge);
  ASSERT_TRUE(built.ok());
  EXPECT_NE(read(built->path).find("## Kennzahlen (letzte 7 Tage)"), std::string::npos);

  // Failures: the engine's text unchanged, a save failure before any post.
  env_.set("KORVANE_FAKE_ENGINE", "stderr:Engine weg;exit:1");
  auto failed = run_report_now(request(receiver_.url("/hook")));
  env_.unset("KORVANE_FAKE_ENGINE");
  ASSERT_FALSE(failed.ok());
  // The caller gets the bare engine text, without the "Bericht fehlgeschlagen" prefix that a
  // scheduled run puts into its notification.
  EXPECT_EQ(failed.error(), "Engine weg");
  // The earlier runs created this folder, so it has to go before a plain file can take its name
  // and make saving fail.
  fs::remove_all(home() / "Downloads");
  write(home() / "Downloads", "x");
  auto unsaved = run_report_now(request(receiver_.url("/hook")));
  ASSERT_FALSE(unsaved.ok());
  EXPECT_FALSE(unsaved.error().empty());
  // The count is still two: unlike a scheduled run, an on-demand run stops at a failed save and
  // does not post.
  EXPECT_EQ(receiver_.received().size(), 2u);
}

}  // namespace
}  // namespace korvane::insights
