#include "insights/dream.hpp"

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "insights_fixture.hpp"
#include "platform/tools.hpp"
#include "support/runtime_fixtures.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;
using korvane::testing::install_runtime_stand_in;
using korvane::testing::stand_in_runs;
using Args = std::vector<std::string>;

constexpr std::int64_t kNow = 1'700'000'000;

TEST(DreamOutput, KeepsTheLastSixLinesInGbrainsOrder) {
  struct Row {
    const char* name;
    std::string out;
    std::string text;
  };
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "l" + std::to_string(i) + "\n";
  // Empty output gets a fallback sentence, while a lone line feed is one empty line and gives an
  // empty text. Ten lines keep l5 to l10. A carriage return before the line feed is dropped, but
  // blanks within a line stay.
  const Row rows[] = {
      {"ten lines", ten, "l5\nl6\nl7\nl8\nl9\nl10"},
      {"three lines", "a\nb\nc\n", "a\nb\nc"},
      {"nothing", "", "Dream-Cycle abgeschlossen."},
      {"a single line feed", "\n", ""},
      {"CRLF", "a\r\nb\r\n", "a\nb"},
      {"a last line without its end, empty lines kept", "a\n\n b \nc", "a\n\n b \nc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dream_output_text(row.out), row.text);
  }
}

TEST(DreamDue, TheSchedulerRunsOnlyWhenOnInstalledAndTheGapHasPassed) {
  struct Row {
    const char* name;
    bool enabled, available;
    std::optional<std::int64_t> last_run;
    bool due;
  };
  // The gap is 72000 s, that is 20 hours, and a run is due at exactly that age. A missing marker
  // counts as due. For INT64_MIN the plain difference to kNow would overflow, yet the row must
  // come out as due.
  const Row rows[] = {
      {"off", false, true, std::nullopt, false},
      {"no GBrain", true, false, std::nullopt, false},
      {"never ran", true, true, std::nullopt, true},
      {"71,999 s ago", true, true, kNow - 71999, false},
      {"72,000 s ago", true, true, kNow - 72000, true},
      {"a marker in the future", true, true, kNow + 10, false},
      {"a marker far below zero", true, true, INT64_MIN, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dream_due(row.enabled, row.available, row.last_run, kNow), row.due);
  }
  // The future marker holds the run back until the gap has passed after it.
  EXPECT_TRUE(dream_due(true, true, kNow + 10, kNow + 10 + 72000));
}

// A machine below the fixture's home: Bun and GBrain stand-ins in "~/.bun/bin", a PATH of its
// own, and the record of every stand-in run.
class Dream : public testing::InsightsTest {
 protected:
  fs::path bun_bin() const { return home() / ".bun" / "bin"; }
  fs::path log() const { return temp_.path() / "runs.jsonl"; }
  fs::path path_dir() const { return temp_.path() / "bin"; }

  // `none` installs no GBrain but does not remove one from an earlier call, so tests that need it
  // gone clear `~/.bun` first.
  void machine(const std::string& bun_mode, const std::string& gbrain_mode) const {
    install_runtime_stand_in(bun_bin() / "bun", "bun", bun_mode, log());
    if (gbrain_mode != "none") install_runtime_stand_in(bun_bin() / "gbrain", "gbrain", gbrain_mode, log());
  }

  // The lambdas copy what they need, because the site is returned and outlives these locals. `env`
  // shows only HOME and PATH, and the search looks only in the fixture's own folder, so programs
  // on the real PATH are not found. The fixed clock lets markers be compared exactly.
  DreamSite site(bool enabled = false) const {
    DreamSite site;
    auto& d = site.discovery;
    d.os = platform::Os::Linux;
    const std::string home_text = home().string();
    const std::string path = path_dir().string();
    d.env = [home_text, path](const char* name) -> std::optional<std::string> {
      const std::string_view n(name);
      if (n == "HOME") return home_text;
      if (n == "PATH") return path;
      return std::nullopt;
    };
    d.find = [path](const std::string& name) -> std::optional<std::string> {
      auto found = platform::find_in_path(name, path);
      if (!found) return std::nullopt;
      return found->string();
    };
    settings::Settings s;
    s.dream_cycle_enabled = enabled;
    site.load_settings = [s] { return s; };
    site.now = [] { return kNow; };
    return site;
  }

  // Matches on the start of the kind, so the `gbrain-end` records of slow runs are included and
  // those of other programs are not.
  std::vector<nlohmann::json> gbrain_runs() const {
    std::vector<nlohmann::json> runs;
    for (auto& run : stand_in_runs(log())) {
      if (run.value("kind", "").rfind("gbrain", 0) == 0) runs.push_back(run);
    }
    return runs;
  }

  std::optional<std::string> marker() const {
    const fs::path path = dream_marker_path();
    if (!fs::exists(path)) return std::nullopt;
    return read(path);
  }
};

TEST_F(Dream, ARealRunAnswersTheLastLinesAndWritesTheMarkerADryRunDoesNot) {
  machine("", "");
  auto dry = run_dream(site(), true);
  ASSERT_TRUE(dry.ok()) << dry.error();
  // The text begins at step 3 since only the last six lines are kept. The line breaks stand in
  // ordinary literals because raw strings do not turn `\n` into one.
  EXPECT_EQ(*dry, R"({"step": 3, "dry_run": true})" "\n" R"({"step": 4, "dry_run": true})" "\n"
                  R"({"step": 5, "dry_run": true})" "\n" R"({"step": 6, "dry_run": true})" "\n"
                  R"({"step": 7, "dry_run": true})" "\n" R"({"step": 8, "dry_run": true})");
  EXPECT_EQ(marker(), std::nullopt);

  auto real = run_dream(site(), false);
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ(real->substr(0, real->find('\n')), R"({"step": 3, "dry_run": false})");
  EXPECT_EQ(marker(), std::to_string(kNow));
  struct stat info {};
  ASSERT_EQ(::stat(dream_marker_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto runs = gbrain_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["argv"].get<Args>(), (Args{"dream", "--json", "--dry-run"}));
  EXPECT_EQ(runs[1]["argv"].get<Args>(), (Args{"dream", "--json"}));
  // Bun's folder of HOME in front of the program's own PATH, with the forward slash and colon.
  EXPECT_EQ(runs[1]["env"]["PATH"], home().string() + "/.bun/bin:" + path_dir().string());
}

TEST_F(Dream, OutputsOfOtherShapesAreTakenLineByLine) {
  const std::pair<const char*, const char*> rows[] = {
      {"lines=3,crlf", "line 1\nline 2\nline 3"},
      {"lines=0", "Dream-Cycle abgeschlossen."},
      {"onlynewline", ""},
  };
  for (const auto& [mode, text] : rows) {
    SCOPED_TRACE(mode);
    machine("", mode);
    auto answer = run_dream(site(), true);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, text);
  }
}

TEST_F(Dream, AFailedRunGivesTheStartOfItsErrorAndStillCountsWhenReal) {
  machine("", "longerror");
  // 400 letters of two UTF-8 bytes each, 800 bytes in all: the limit counts characters, and one of
  // 400 bytes would return only half of this.
  std::string first;
  for (int i = 0; i < 400; ++i) first += "\u00e4";

  auto dry = run_dream(site(), true);
  ASSERT_FALSE(dry.ok());
  EXPECT_EQ(dry.error(), first);
  EXPECT_EQ(marker(), std::nullopt);

  auto real = run_dream(site(), false);
  ASSERT_FALSE(real.ok());
  EXPECT_EQ(real.error(), first);
  // A failed real run writes the marker as well, so the scheduler waits the full gap before it
  // tries again.
  EXPECT_EQ(marker(), std::to_string(kNow));
}

TEST_F(Dream, WhatKeepsGbrainFromRunningLeavesTheMarkerAlone) {
  // The program's own npm prefix, in its data folder.
  const fs::path prefix = home() / ".local" / "share" / "Korvane" / "npm";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::string error_start;
  };
  const Row rows[] = {
      {"no GBrain", [&] { machine("", "none"); }, "Kein lokales GBrain gefunden."},
      {"a crashing Bun without the legacy one",
       [&] {
         machine("crash", "none");
         install_runtime_stand_in(path_dir() / "npm", "npm", "prefix=" + prefix.string(), log());
         install_runtime_stand_in(prefix / "bin" / "gbrain", "gbrain", "", log());
       },
       "gbrain-Aufruf nicht startbar: Legacy-Bun nicht installiert unter "},
      {"a GBrain that cannot start",
       [&] {
         machine("", "");
         ::chmod((bun_bin() / "gbrain").c_str(), 0644);
       },
       "gbrain dream: Permission denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home() / ".bun");
    row.prepare();
    auto answer = run_dream(site(), false);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().substr(0, row.error_start.size()), row.error_start) << answer.error();
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_TRUE(gbrain_runs().empty());
  }
}

TEST_F(Dream, StatusAndMarkerReading) {
  machine("", "none");
  EXPECT_EQ(dream_status(site(true)).dump(), R"({"available":false,"enabled":true,"last_run":null})");
  machine("", "");
  // Blanks and a plus sign are gone from the answer; letters, an empty file, a number one above
  // the 64-bit maximum and invalid UTF-8 read as null. The last literal is split because `\xff1`
  // would be taken as one longer escape.
  const std::pair<std::string, std::string> rows[] = {
      {" 1700000000\n", "1700000000"},
      {"+42", "42"},
      {"-5", "-5"},
      {"12ab", "null"},
      {"", "null"},
      {"9223372036854775808", "null"},
      {"\xff" "1", "null"},
  };
  for (const auto& [bytes, last_run] : rows) {
    SCOPED_TRACE(bytes);
    write(dream_marker_path(), bytes);
    EXPECT_EQ(dream_status(site()).dump(),
              R"({"available":true,"enabled":false,"last_run":)" + last_run + "}");
  }
}

TEST_F(Dream, TheCheckRunsOnlyWhenDue) {
  struct Row {
    const char* name;
    bool enabled;
    std::string gbrain_mode;
    std::optional<std::int64_t> last_run;
    bool runs;
  };
  const Row rows[] = {
      {"off", false, "", std::nullopt, false},
      {"no GBrain", true, "none", std::nullopt, false},
      {"71,999 s after the last run", true, "", kNow - 71999, false},
      {"72,000 s after the last run", true, "", kNow - 72000, true},
      {"a marker holding letters", true, "", std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home() / ".bun");
    fs::remove(log());
    machine("", row.gbrain_mode);
    // `nie` gives a marker that cannot be read as a number, which counts as no last run. Rows that
    // do not run must leave the file as it is.
    const std::string before = row.last_run ? std::to_string(*row.last_run) : "nie";
    write(dream_marker_path(), before);
    dream_check(site(row.enabled));
    EXPECT_EQ(gbrain_runs().size(), row.runs ? 1u : 0u);
    EXPECT_EQ(marker(), row.runs ? std::to_string(kNow) : before);
    if (row.runs) {
      EXPECT_EQ(gbrain_runs()[0]["argv"].get<Args>(), (Args{"dream", "--json"}));
    }
  }
}

TEST_F(Dream, RunsGoOneAtATimeAndTheCheckDecidesAfterTheRunBeforeIt) {
  machine("", "slow");
  std::thread requested([&] { (void)run_dream(site(), false); });
  // Waiting for the first record makes sure that the requested run is under way before the other
  // two callers start.
  ASSERT_TRUE(korvane::testing::eventually([&] { return !gbrain_runs().empty(); }));
  std::thread dry([&] { (void)run_dream(site(), true); });
  // No marker when the check began; it waits for the requested run and then finds its marker.
  dream_check(site(true));
  requested.join();
  dry.join();
  std::vector<std::string> kinds;
  for (const auto& run : gbrain_runs()) kinds.push_back(run["kind"]);
  // Overlapping runs would put two `gbrain` entries next to each other. The check adds none: it
  // reads the marker kNow, an age of 0 s, whether the dry run goes before or after it. So two runs
  // leave four entries.
  EXPECT_EQ(kinds, (std::vector<std::string>{"gbrain", "gbrain-end", "gbrain", "gbrain-end"}));
}

}  // namespace
}  // namespace korvane::insights
