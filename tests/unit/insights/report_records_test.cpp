/*
 * Tests the small files in which reports keep their state: delivery outcomes, last-run dates and,
 * for the shared rule on broken files, the other insights stores. Tests write through the record
 * functions and then compare the bytes on disk, or plant bytes and see what the readers make of
 * them. The common rule is that an unreadable file counts as empty and is copied to a name ending
 * in ".invalid" before it is replaced. Webhook delivery is run against a local HTTPS server to
 * show that its outcome lands in the same delivery file.
 */
#include "insights/report_records.hpp"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "insights/digest.hpp"
#include "insights/knowledge_report.hpp"
#include "brain/usage.hpp"
#include "insights/webhook.hpp"
#include "platform/date.hpp"
#include "insights_fixture.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;

// Both paths go through data_dir(), which creates the folder, so a test can plant a file before
// any store has written one.
class ReportRecordsTest : public testing::InsightsTest {
 protected:
  fs::path deliveries() { return data_dir() / "reports-delivery.json"; }
  fs::path last_run() { return data_dir() / "reports-last-run.json"; }
};

// A second record for the same id replaces the first one instead of adding to it, so the status
// holds the latest outcome only. Ids are free text: quotes and backslashes have to survive the way
// to disk and back.
TEST_F(ReportRecordsTest, DeliveriesAreRecordedCompactlyAndReplacedPerReport) {
  EXPECT_EQ(dump_compact(report_delivery_status()), "{}");
  record_report_delivery_at("wochen", true, "", 1700000000);
  EXPECT_EQ(read(deliveries()), R"({"wochen":{"when":1700000000,"ok":true,"detail":""}})");
  record_report_delivery_at("wochen", false, "HTTP 404", 1700000100);
  record_report_delivery_at("a\"b\\c", true, "", 5);
  EXPECT_EQ(dump_compact(report_delivery_status()),
            R"({"a\"b\\c":{"when":5,"ok":true,"detail":""},"wochen":{"when":1700000100,"ok":false,"detail":"HTTP 404"}})");
  const auto map = read_report_deliveries();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a\"b\\c").when, 5u);

  // This variant takes the time from the clock, so the test can only ask for a moment later than
  // the fixed ones above.
  record_report_delivery("jetzt", true, "");
  EXPECT_GT(read_report_deliveries().at("jetzt").when, 1700000000u);
  // Masking with perms::all compares the permission bits alone; the file must be readable and
  // writable by its owner and nobody else.
  EXPECT_EQ(fs::status(deliveries()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ReportRecordsTest, ADeliveryFileWithOneWrongValueReadsEmptyAndIsKeptAside) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // One bad value spoils the whole file: in the first row the valid entry "a" is dropped together
  // with the incomplete "b". A field given twice inside a record is also refused, whereas a report
  // id given twice is accepted, as the next test shows.
  const Row rows[] = {
      {"entry without ok", R"({"a":{"when":1,"ok":true,"detail":""},"b":{"when":1,"detail":""}})"},
      {"negative when", R"({"a":{"when":-1,"ok":true,"detail":""}})"},
      {"fractional when", R"({"a":{"when":1.5,"ok":true,"detail":""}})"},
      {"field twice", R"({"a":{"when":1,"ok":true,"ok":false,"detail":""}})"},
      {"null detail", R"({"a":{"when":1,"ok":true,"detail":null}})"},
      {"ok as text", R"({"a":{"when":1,"ok":"true","detail":""}})"},
      {"record not an object", R"({"a":[1,true,""]})"},
      {"an array", "[]"},
      {"not JSON", "{"},
      {"trailing text", R"({} x)"},
      {"invalid UTF-8", "{\"\xff\":{\"when\":1,\"ok\":true,\"detail\":\"\"}}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(deliveries(), row.bytes);
    EXPECT_TRUE(read_report_deliveries().empty());
    EXPECT_EQ(dump_compact(report_delivery_status()), "{}");
    record_report_delivery_at("neu", true, "", 9);
    EXPECT_EQ(read(deliveries()), R"({"neu":{"when":9,"ok":true,"detail":""}})");
    // The rows share one data folder, so from the second row on this also shows that a newer copy
    // replaces the older one.
    EXPECT_EQ(read(data_dir() / "reports-delivery.json.invalid"), row.bytes);
  }
}

// For a repeated id the later record wins whole: "x" of the first is gone and when is 2. Fields
// may come in any order when read, but are written as when, ok, detail, with unknown members such
// as "note" carried over behind them.
TEST_F(ReportRecordsTest, ARepeatedReportIdKeepsTheLaterValueAndForeignMembersStay) {
  write(deliveries(), R"({"a":{"when":1,"ok":false,"detail":"x"},"a":{"note":"n","detail":"","ok":true,"when":2}})");
  EXPECT_EQ(read_report_deliveries().at("a").when, 2u);
  record_report_delivery_at("a", false, "HTTP 500", 3);
  EXPECT_EQ(read(deliveries()), R"({"a":{"when":3,"ok":false,"detail":"HTTP 500","note":"n"}})");
  EXPECT_FALSE(fs::exists(data_dir() / "reports-delivery.json.invalid"));
}

// Recording reads the file, changes one entry and writes everything back, so two writers without
// mutual exclusion would overwrite each other's entries. Four threads with 20 distinct ids each
// must leave 4 × 20 = 80.
TEST_F(ReportRecordsTest, ConcurrentDeliveriesLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        record_report_delivery_at("r" + std::to_string(t) + "-" + std::to_string(i), true, "", 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_report_deliveries().size(), 80u);
}

TEST_F(ReportRecordsTest, LastRunDatesRoundTripAndAWrongTypeReadsEmpty) {
  EXPECT_TRUE(read_reports_last_run().empty());
  // An empty report id is a valid key and sorts before "b".
  write_reports_last_run({{"b", "2024-05-17"}, {"", "2024-05-16"}});
  EXPECT_EQ(read(last_run()), R"({"":"2024-05-16","b":"2024-05-17"})");
  EXPECT_EQ(read_reports_last_run().at("b"), "2024-05-17");

  // A date stored as a number makes the whole map read as empty. Reading it this way does not stop
  // the next write, which first keeps the old bytes aside.
  write(last_run(), R"({"b":20240517})");
  EXPECT_TRUE(read_reports_last_run().empty());
  write_reports_last_run({{"c", "2024-05-18"}});
  EXPECT_EQ(read(last_run()), R"({"c":"2024-05-18"})");
  EXPECT_EQ(read(data_dir() / "reports-last-run.json.invalid"), R"({"b":20240517})");
}

// Every store of the insights keeps a file that does not read aside before replacing it; when
// that copy cannot be written (a folder holds its name), the file stays byte for byte and the
// log says it was not replaced.
TEST_F(ReportRecordsTest, AStoreWhoseCopyCannotBeKeptIsNotReplaced) {
  platform::ScopedDateOverride date{1717156800, "UTC"};  // 2024-05-31
  struct Row {
    const char* name;
    const char* file;
    std::function<void()> write;
  };
  // Each row pairs a store's file name with a call that makes the store rewrite that file, so the
  // loop can treat the five stores alike.
  const Row rows[] = {
      {"usage counters", "usage-stats.json", [] { brain::record_usage_event("fragen"); }},
      {"deliveries", "reports-delivery.json", [] { record_report_delivery_at("neu", true, "", 9); }},
      {"last runs", "reports-last-run.json", [] { write_reports_last_run({{"c", "2024-05-18"}}); }},
      {"digest marker", "digest-last-run", [] { write_digest_last_run(1717156800); }},
      {"knowledge counts", "wissensbericht-last.json", [] { swap_knowledge_count("w", 3); }},
  };
  const std::string broken = "{\"kaputt\":";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = data_dir() / row.file;
    const fs::path copy = data_dir() / (std::string(row.file) + ".invalid");
    write(file, broken);
    // The folder is given a child so that it is not empty: neither renaming a file onto it nor a
    // plain remove can free the name.
    fs::create_directories(copy / "inside");
    ::testing::internal::CaptureStderr();
    row.write();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(file), broken);
    // The log line has to name both the file and the copy; the system's reason after the colon is
    // left open because its wording varies.
    EXPECT_NE(logged.find(std::string(row.file) + " not replaced -- " + copy.string() + ": "), std::string::npos)
        << logged;
    // Once the copy can be written, the next write keeps it and replaces the file.
    fs::remove_all(copy);
    // The same call succeeds now, which shows that the earlier refusal left no lasting state
    // behind.
    row.write();
    EXPECT_EQ(read(copy), broken);
    EXPECT_NE(read(file), broken);
  }
}

TEST_F(ReportRecordsTest, AWebhookDeliveryPostsTheShortenedReportAndRecordsTheOutcome) {
  // The folder is declared before the server that uses it, so it is destroyed after the server.
  korvane::testing::ScopedTempDir root;
  korvane::testing::HttpsTestServer server(root.path());
  ASSERT_TRUE(server.running());

  // At 5000 characters the report is longer than the 3000 passed to the shortening function, so
  // the body posted must differ from the full text.
  const std::string report(5000, 'r');
  ASSERT_TRUE(deliver_report_webhook("wochen", server.url("/hook"), report).ok());
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["body"],
            dump_compact(json{{"text", truncate_for_webhook(report, 3000)}}));
  auto map = read_report_deliveries();
  EXPECT_TRUE(map.at("wochen").ok);
  EXPECT_EQ(map.at("wochen").detail, "");
  // Only the outcome is recorded; no piece of the report's text may end up in the delivery file.
  EXPECT_EQ(read(deliveries()).find("rrrr"), std::string::npos);

  // The failure is both returned to the caller and recorded under the same id, where it replaces
  // the success from before.
  auto failed = deliver_report_webhook("wochen", server.url("/status/404/"), "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "HTTP 404");
  map = read_report_deliveries();
  EXPECT_FALSE(map.at("wochen").ok);
  EXPECT_EQ(map.at("wochen").detail, "HTTP 404");
}

// webhook_ok has three states: null when no delivery was tried, false when it failed and true when
// it succeeded. The null must be written out, not left away, so that the fields stay the same in
// each case.
TEST(ReportRunResult, FieldsInTheirOrder) {
  EXPECT_EQ(dump_compact(report_run_result_json({"/h/Downloads/r.md", std::nullopt, ""})),
            R"({"path":"/h/Downloads/r.md","webhook_ok":null,"webhook_detail":""})");
  EXPECT_EQ(dump_compact(report_run_result_json({"p", false, "HTTP 404"})),
            R"({"path":"p","webhook_ok":false,"webhook_detail":"HTTP 404"})");
  EXPECT_EQ(dump_compact(report_run_result_json({"p", true, ""})),
            R"({"path":"p","webhook_ok":true,"webhook_detail":""})");
}

}  // namespace
}  // namespace korvane::insights
