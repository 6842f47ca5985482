/*
 * Checks how the digest goes from history entries to a line of text, and from there to a
 * notification, a webhook post or a Markdown file. The summary and compose tests pass their values
 * straight in; the fixture tests write the history, follow-up, settings and marker data that the
 * called functions read back. The marker file holds the time of the last digest and decides when
 * the scheduled check sends again. That check is given a fixed time, while runs on request and
 * exports go by the real clock.
 */
#include "insights/digest.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "insights/reports.hpp"
#include "insights_fixture.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kWeek = 604800;
// The oldest time a weekly digest still counts. The current time is in seconds and history entries
// are in milliseconds: (1700000000 - 604800) * 1000 = 1699395200000.
constexpr std::uint64_t kCutoffMs = static_cast<std::uint64_t>(kNow - kWeek) * 1000;

// `ts` is taken as JSON so that rows can pass a negative number, a fraction or text. A null
// `method` leaves the key out, which is a different entry from one with an empty method.
json ok_entry(json ts, const char* method = "pdf") {
  json entry = {{"status", "ok"}, {"ts", ts}};
  if (method) entry["method"] = method;
  return entry;
}

TEST(DigestSummary, CountsOkPushesWithinThePeriodAndNamesTheTopMethods) {
  struct Row {
    const char* name;
    json entries;
    const char* frequency;
    std::optional<std::string> line;
  };
  // The window includes its first millisecond and has no end: an entry at twice the cutoff still
  // counts. Only the exact status `ok` and a whole, non-negative `ts` count. `Daily` with a
  // capital is not `daily`: an entry 86401 s old lies outside a day but is counted under the
  // weekly window. In the last row web has 3, pdf 2 and PDF 1, as methods are told apart by case.
  const Row rows[] = {
      {"nothing", json::array(), "weekly", std::nullopt},
      {"exactly at the cutoff", json::array({ok_entry(kCutoffMs)}), "weekly", "1 neue Notiz diese Woche · Extraktion meist: pdf"},
      {"one ms older", json::array({ok_entry(kCutoffMs - 1)}), "weekly", std::nullopt},
      {"in the future", json::array({ok_entry(kCutoffMs * 2)}), "weekly", "1 neue Notiz diese Woche · Extraktion meist: pdf"},
      {"no method", json::array({ok_entry(kCutoffMs, nullptr)}), "weekly", "1 neue Notiz diese Woche."},
      {"empty method", json::array({ok_entry(kCutoffMs, "")}), "weekly", "1 neue Notiz diese Woche."},
      {"not ok", json::array({{{"status", "failed"}, {"ts", kCutoffMs}}, {{"status", "skipped"}, {"ts", kCutoffMs}},
                              {{"status", "OK"}, {"ts", kCutoffMs}}, {{"ts", kCutoffMs}}}),
       "weekly", std::nullopt},
      {"ts missing, negative, fractional, text",
       json::array({{{"status", "ok"}}, ok_entry(-5), ok_entry(kCutoffMs + 0.5), ok_entry(std::to_string(kCutoffMs))}),
       "weekly", std::nullopt},
      {"daily window", json::array({ok_entry((kNow - 86400) * 1000), ok_entry((kNow - 86400) * 1000 - 1)}), "daily",
       "1 neue Notiz heute · Extraktion meist: pdf"},
      {"Daily is weekly", json::array({ok_entry((kNow - 86401) * 1000, nullptr)}), "Daily", "1 neue Notiz diese Woche."},
      {"two methods of three, by count",
       json::array({ok_entry(kCutoffMs, "web"), ok_entry(kCutoffMs, "pdf"), ok_entry(kCutoffMs, "web"),
                    ok_entry(kCutoffMs, "PDF"), ok_entry(kCutoffMs, "web"), ok_entry(kCutoffMs, "pdf")}),
       "weekly", "6 neue Notizen diese Woche · Extraktion meist: web, "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto line = digest_summary_line_of(row.entries, row.frequency, kNow);
    ASSERT_EQ(line.has_value(), row.line.has_value()) << line.value_or("");
    if (!line) continue;
    // Methods with equal counts have no fixed order: only the fixed part is compared.
    EXPECT_EQ(line->substr(0, row.line->size()), *row.line);
  }
  // The tie of pdf and PDF (case counts) leaves either second.
  auto tie = digest_summary_line_of(json::array({ok_entry(kCutoffMs, "web"), ok_entry(kCutoffMs, "web"),
                                                 ok_entry(kCutoffMs, "pdf"), ok_entry(kCutoffMs, "PDF")}),
                                    "weekly", kNow);
  EXPECT_TRUE(*tie == "4 neue Notizen diese Woche · Extraktion meist: web, pdf" ||
              *tie == "4 neue Notizen diese Woche · Extraktion meist: web, PDF")
      << *tie;
}

TEST(DigestCompose, PartsThatArePresentAndNotZero) {
  const std::string s = "2 neue Notizen diese Woche.";
  struct Row {
    std::optional<std::size_t> contradictions, followups;
    std::string text;
  };
  // Zero and absent give the same text, so no part ever reads "0". One takes the singular noun,
  // and contradictions come before follow-ups.
  const Row rows[] = {
      {std::nullopt, std::nullopt, s},
      {0, 0, s},
      {1, std::nullopt, s + " · 1 Widerspruch"},
      {2, 0, s + " · 2 Widersprueche"},
      {std::nullopt, 1, s + " · 1 faelliger Punkt"},
      {0, 2, s + " · 2 faellige Punkte"},
      {2, 1, s + " · 2 Widersprueche · 1 faelliger Punkt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(compose_digest_parts(s, row.contradictions, row.followups), row.text);
  }
}

class DigestTest : public testing::InsightsTest {
 protected:
  fs::path marker() { return data_dir() / "digest-last-run"; }
  void history(const std::vector<json>& entries) {
    std::string text;
    for (const auto& entry : entries) text += entry.dump() + "\n";
    write(data_dir() / "history.jsonl", text);
  }
  void followups(const json& items) {
    write(data_dir() / "followups.json", json{{"items", items}}.dump());
  }
  // Both extra parts are off here, so the digest holds only the summary line and asks no engine; a
  // test that needs them switches them on.
  settings::Settings digest_settings(bool enabled = true) {
    settings::Settings s;
    s.digest_enabled = enabled;
    s.digest_include_contradictions = false;
    s.digest_include_followups = false;
    return s;
  }
  // Runs on request and exports take no time argument, so their entries must be recent by the real
  // clock; one stamped with kNow would lie outside the window.
  std::uint64_t recent_ms() const { return static_cast<std::uint64_t>(unix_seconds_now()) * 1000; }
};

TEST_F(DigestTest, TheMarkerReadsOnlyAsOneNumber) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<std::int64_t> value;
  };
  // Blanks at the ends and a sign are accepted, and the rest must be digits that fit into a signed
  // 64-bit number. 9223372036854775808 is one above the maximum and reads as no marker, not as a
  // clipped value.
  const Row rows[] = {
      {"plain", "1700000000", 1700000000},
      {"blanks around", " 12\n", 12},
      {"plus", "+5", 5},
      {"minus", "-5", -5},
      {"smallest", "-9223372036854775808", INT64_MIN},
      {"too large", "9223372036854775808", std::nullopt},
      {"letters", "abc", std::nullopt},
      {"digits and letters", "12a", std::nullopt},
      {"empty", "", std::nullopt},
      {"sign only", "-", std::nullopt},
      {"inner blank", "1 2", std::nullopt},
      {"invalid UTF-8", "12\xff", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(marker(), row.bytes);
    EXPECT_EQ(read_digest_last_run(), row.value);
  }
  fs::remove(marker());
  EXPECT_EQ(read_digest_last_run(), std::nullopt);
  write_digest_last_run(42);
  EXPECT_EQ(read(marker()), "42");
}

TEST_F(DigestTest, TheComposedTextCountsContradictionsAndAllOpenFollowUps) {
  use_brain({{"contradictions", json::array({"a", "b"})}});
  // The item for 2999 is open but far from due and still counts; the done one does not.
  followups(json::array({{{"id", "f"}, {"due", "2999-01-01"}}, {{"id", "g"}, {"status", "done"}}}));
  auto s = digest_settings();
  s.digest_include_contradictions = true;
  s.digest_include_followups = true;
  use_settings(s);
  EXPECT_EQ(compose_digest_text("S"), "S · 2 Widersprueche · 1 faelliger Punkt");
  auto record = parse_json(read(record_file()));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)["argv"], json::array({"--contradictions"}));
  EXPECT_EQ((*record)["env"]["GBRAIN_URL"], "fake://one");

  use_brain({{"contradictions", json::array()}});
  EXPECT_EQ(compose_digest_text("S"), "S · 1 faelliger Punkt");
  // A failing exit, output that is no JSON and a `contradictions` that is a number instead of an
  // array all give no count, so this part drops out while the follow-ups stay.
  for (const char* steps : {"exit:1", "stdout:kein JSON;exit:0", "stdout:{\"contradictions\":3};exit:0"}) {
    SCOPED_TRACE(steps);
    env_.set("KORVANE_FAKE_ENGINE", steps);
    EXPECT_EQ(count_open_contradictions(), std::nullopt);
    EXPECT_EQ(compose_digest_text("S"), "S · 1 faelliger Punkt");
  }
  env_.unset("KORVANE_FAKE_ENGINE");

  // Switched off, the engine is not asked.
  fs::remove(record_file());
  use_settings(digest_settings());
  EXPECT_EQ(compose_digest_text("S"), "S");
  EXPECT_FALSE(fs::exists(record_file()));
}

TEST_F(DigestTest, TheCheckSendsOnceAPeriodHasPassedSinceTheMarker) {
  struct Row {
    const char* name;
    bool enabled;
    std::optional<std::int64_t> marker;
    bool sends;
    std::optional<std::string> marker_after;
  };
  // The check sends when now minus marker reaches the period: 604800 s does, 604799 s does not.
  // Without a marker it only stores the current time, so the first digest comes one period later.
  // At the 64-bit minimum the plain difference would overflow a signed 64-bit number, yet the row
  // must count as long ago.
  const Row rows[] = {
      {"digest off", false, std::nullopt, false, std::nullopt},
      {"digest off, due", false, kNow - kWeek, false, std::to_string(kNow - kWeek)},
      {"no marker", true, std::nullopt, false, std::to_string(kNow)},
      {"one second short", true, kNow - kWeek + 1, false, std::to_string(kNow - kWeek + 1)},
      {"exactly the period", true, kNow - kWeek, true, std::to_string(kNow)},
      {"marker in the future", true, kNow + 10, false, std::to_string(kNow + 10)},
      {"marker before 1970", true, -kWeek, true, std::to_string(kNow)},
      {"the 64-bit minimum", true, std::numeric_limits<std::int64_t>::min(), true, std::to_string(kNow)},
      {"the 64-bit maximum", true, std::numeric_limits<std::int64_t>::max(), false,
       std::to_string(std::numeric_limits<std::int64_t>::max())},
  };
  history({ok_entry(static_cast<std::uint64_t>(kNow) * 1000)});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    use_settings(digest_settings(row.enabled));
    fs::remove(marker());
    if (row.marker) write(marker(), std::to_string(*row.marker));
    shell_.notifications.clear();
    digest_check(shell_, kNow);
    if (row.sends) {
      ASSERT_EQ(shell_.notifications.size(), 1u);
      EXPECT_EQ(shell_.notifications[0].first, "Korvane Rückblick");
      EXPECT_EQ(shell_.notifications[0].second, "1 neue Notiz diese Woche · Extraktion meist: pdf");
    } else {
      EXPECT_TRUE(shell_.notifications.empty());
    }
    EXPECT_EQ(fs::exists(marker()) ? std::optional<std::string>(read(marker())) : std::nullopt, row.marker_after);
  }

  // A quiet period shows nothing and still restarts the period.
  history({});
  use_settings(digest_settings());
  write(marker(), std::to_string(kNow - kWeek));
  shell_.notifications.clear();
  digest_check(shell_, kNow);
  EXPECT_TRUE(shell_.notifications.empty());
  EXPECT_EQ(read(marker()), std::to_string(kNow));
}

TEST_F(DigestTest, TheScheduledDigestIsPostedToItsWebhook) {
  korvane::testing::ScopedTempDir root;
  korvane::testing::HttpsTestServer server(root.path());
  ASSERT_TRUE(server.running());
  history({ok_entry(static_cast<std::uint64_t>(kNow) * 1000)});
  auto s = digest_settings();
  // The blanks and the line end around the address must be trimmed for the post to arrive.
  s.digest_webhook_url = "  " + server.url("/digest") + "\n";
  use_settings(s);
  write(marker(), std::to_string(kNow - kWeek));
  digest_check(shell_, kNow);
  // Read without waiting, so the post has to be finished when digest_check returns.
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["body"], R"({"text":"**Korvane Rückblick**\n\n1 neue Notiz diese Woche · Extraktion meist: pdf"})");
}

TEST_F(DigestTest, RunNowAnswersTheDigestWithTheWebhooksOutcome) {
  // A run on request ignores the switch. With nothing to report it answers a sentence for the
  // period but neither notifies nor touches the marker, unlike the scheduled check, which restarts
  // the period.
  use_settings(digest_settings(false));
  write(marker(), "7");
  EXPECT_EQ(run_digest_now(shell_), "Diese Woche kam nichts Neues dazu.");
  auto daily = digest_settings(false);
  daily.digest_frequency = "daily";
  use_settings(daily);
  EXPECT_EQ(run_digest_now(shell_), "Heute kam nichts Neues dazu.");
  EXPECT_TRUE(shell_.notifications.empty());
  EXPECT_EQ(read(marker()), "7");

  history({ok_entry(recent_ms(), "web")});
  korvane::testing::ScopedTempDir root;
  korvane::testing::HttpsTestServer server(root.path());
  ASSERT_TRUE(server.running());
  struct Row {
    std::string url;
    std::string suffix;
  };
  // An address of blanks counts as none. The notification carries the bare digest in every row;
  // the webhook's outcome is added only to the answer.
  const Row rows[] = {
      {"", ""},
      {" \n ", ""},
      {server.url("/hook"), " · Webhook zugestellt"},
      {server.url("/status/404/"), " · Webhook-Fehler: HTTP 404"},
      {"ftp://host/x", " · Webhook-Fehler: Webhook-URL ungültig: nur http:// und https:// sind erlaubt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto s = digest_settings(false);
    s.digest_webhook_url = row.url;
    use_settings(s);
    shell_.notifications.clear();
    fs::remove(marker());
    const auto before = server.received().size();
    EXPECT_EQ(run_digest_now(shell_), "1 neue Notiz diese Woche · Extraktion meist: web" + row.suffix);
    ASSERT_EQ(shell_.notifications.size(), 1u);
    EXPECT_EQ(shell_.notifications[0].second, "1 neue Notiz diese Woche · Extraktion meist: web");
    EXPECT_TRUE(read_digest_last_run().has_value());
    EXPECT_EQ(server.received().size(), before + (row.suffix.find("HTTP") != std::string::npos ||
                                                  row.suffix == " · Webhook zugestellt"));
  }
}

TEST_F(DigestTest, TheExportWritesTheTitledDigestIntoDownloads) {
  use_settings(digest_settings());
  auto empty = export_digest_markdown();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(fs::path(*empty).parent_path(), home() / "Downloads");
  EXPECT_EQ(fs::path(*empty).filename().string().rfind("korvane-rueckblick-", 0), 0u);
  // An export with no news still writes a file, with a fixed sentence as its body.
  EXPECT_EQ(read(*empty), "# Korvane Wochenrückblick\n\nNichts Neues in diesem Zeitraum.\n");

  history({ok_entry(recent_ms(), "web")});
  auto daily = digest_settings();
  daily.digest_frequency = "daily";
  use_settings(daily);
  write(marker(), "7");
  auto written = export_digest_markdown();
  ASSERT_TRUE(written.ok()) << written.error();
  // Two exports in a row must get different names, or the second would overwrite the first.
  EXPECT_NE(*written, *empty);
  EXPECT_EQ(read(*written), "# Korvane Tagesrückblick\n\n1 neue Notiz heute · Extraktion meist: web\n");
  EXPECT_EQ(read(marker()), "7");
  EXPECT_TRUE(shell_.notifications.empty());
}

TEST_F(DigestTest, StatusShowsTheSwitchTheMarkerAndTheFrequencyAsStored) {
  EXPECT_EQ(dump_compact(digest_status()), R"({"enabled":false,"last_run":null,"frequency":"weekly"})");
  auto s = digest_settings();
  // The status returns the stored text `Daily` although the summary treats it as weekly.
  s.digest_frequency = "Daily";
  use_settings(s);
  write(marker(), "-3");
  EXPECT_EQ(dump_compact(digest_status()), R"({"enabled":true,"last_run":-3,"frequency":"Daily"})");
}

}  // namespace
}  // namespace korvane::insights
