/*
 * Checks an event counter kept per day and key in one small JSON file. Recording reads the file,
 * drops old days, raises today's count and writes the result back, while loading and range totals
 * read the same file. The fixture gives a test its own data folder and fixes the date at
 * 2024-05-31, so the stored text can be compared byte for byte. A file that does not parse as such
 * a document counts as empty until the next event replaces it.
 */
#include "brain/usage.hpp"

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/date.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace korvane::brain {
namespace {

constexpr std::int64_t kMay31 = 1717156800;  // 2024-05-31 12:00 UTC

// A data folder of the test's own; set before any thread of the test runs.
class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before usage_stats_path() is called, because the path is derived
    // from it.
    env_.set("XDG_DATA_HOME", temp_.path());
    path_ = usage_stats_path();
  }
  void write(const std::string& bytes) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string stored() const { return testing::read_file(path_); }

  // Declared first and so destroyed last, after env_, whose variable names this folder.
  testing::ScopedTempDir temp_;
  testing::ScopedEnv env_;
  platform::ScopedDateOverride date_{kMay31, "UTC"};
  std::filesystem::path path_;
};

TEST_F(UsageTest, EventsCountPerDayAndKeyInACompactDocument) {
  EXPECT_TRUE(load_usage_stats().empty());
  record_usage_event("fragen");
  EXPECT_EQ(stored(), R"({"2024-05-31":{"fragen":1}})");
  record_usage_event("fragen");
  record_usage_event("dossier");
  // Keys are written in sorted order, so "dossier" comes first although it was recorded later.
  EXPECT_EQ(stored(), R"({"2024-05-31":{"dossier":1,"fragen":2}})");
  EXPECT_EQ(load_usage_stats().at("2024-05-31").at("fragen"), 2u);
  EXPECT_EQ(path_.parent_path(), temp_.path() / "Korvane");
}

TEST_F(UsageTest, AnEventDropsDaysBeforeTheBoundSixtyDaysBack) {
  // 60 days before 2024-05-31 is 2024-04-01.
  write(R"({"2024-04-01":{"fragen":3},"2024-03-31":{"fragen":4},"0000":{"x":1},)"
        R"("notes":{"fragen":5},"2024-05-30":{"dossier":2}})");
  // The outcome matches comparing keys as text with "2024-04-01": "2024-03-31" and "0000" sort
  // before it and go, the bound itself stays, and "notes" sorts after the digits and stays.
  record_usage_event("fragen");
  EXPECT_EQ(stored(),
            R"({"2024-04-01":{"fragen":3},"2024-05-30":{"dossier":2},)"
            R"("2024-05-31":{"fragen":1},"notes":{"fragen":5}})");
}

TEST_F(UsageTest, ADocumentThatDoesNotReadCountsNothingAndIsKeptAside) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // One bad value spoils the whole document. 4294967296 is 2^32, one more than a 32-bit count can
  // hold.
  const Row rows[] = {
      {"not JSON", "{\"2024-05-30\":"},
      {"negative count", R"({"2024-05-30":{"fragen":-1}})"},
      {"count above 32 bits", R"({"2024-05-30":{"fragen":4294967296}})"},
      {"fractional count", R"({"2024-05-30":{"fragen":2.5}})"},
      {"count as text", R"({"2024-05-30":{"fragen":"2"}})"},
      {"day not an object", R"({"2024-05-30":3})"},
      {"an array", "[]"},
      {"trailing text", R"({"2024-05-30":{"fragen":1}} x)"},
      {"invalid UTF-8", "{\"2024-05-30\xFF\":{\"fragen\":1}}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.bytes);
    EXPECT_TRUE(load_usage_stats().empty());
    EXPECT_EQ(count_usage_events(0, 0), 0u);
    EXPECT_EQ(count_usage_events(60, 0), 0u);
    // Recording starts over from an empty document and moves the unreadable bytes to the
    // ".invalid" name, where they replace those of the previous row.
    record_usage_event("dossier");
    EXPECT_EQ(stored(), R"({"2024-05-31":{"dossier":1}})");
    auto aside = path_;
    aside += ".invalid";
    EXPECT_EQ(testing::read_file(aside), row.bytes);
  }
}

TEST_F(UsageTest, TotalsSumEveryKeyOverTheDaysOfTheRange) {
  // Today is 2024-05-31: 6 days back is 05-25, 7 days back 05-24, 13 days back 05-18.
  write(R"({"2024-05-31":{"fragen":1,"dossier":2},"2024-05-25":{"fragen":4},"2024-05-24":{"fragen":8},)"
        R"("2024-05-18":{"dossier":16},"2024-05-17":{"fragen":32},"2024-05-31x":{"fragen":64}})");
  struct Row {
    std::uint32_t from, to, total;
  };
  // Both ends are inclusive: {6, 0} gives 3 + 4 = 7 and {13, 7} gives 8 + 16 = 24. A range whose
  // start is later than its end, {0, 6}, gives 0. {400, 0} gives 3 + 4 + 8 + 16 + 32 = 63, so the
  // 64 under the malformed day "2024-05-31x" is not counted.
  const Row rows[] = {{0, 0, 3}, {6, 0, 7}, {13, 7, 24}, {0, 6, 0}, {14, 14, 32}, {400, 0, 63}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.from) + ", " + std::to_string(row.to));
    EXPECT_EQ(count_usage_events(row.from, row.to), row.total);
  }
  // A sum past 32 bits stays at the largest count.
  write(R"({"2024-05-30":{"a":4294967295},"2024-05-31":{"a":1}})");
  // 4294967295 + 1 would wrap to 0 in 32 bits.
  EXPECT_EQ(count_usage_events(1, 0), 4294967295u);
  // Without the document nothing counts.
  std::filesystem::remove(path_);
  EXPECT_EQ(count_usage_events(6, 0), 0u);
}

TEST_F(UsageTest, TheLargestCountStaysAndZeroReads) {
  write(R"({"2024-05-31":{"fragen":4294967295,"dossier":0}})");
  EXPECT_EQ(load_usage_stats().at("2024-05-31").at("dossier"), 0u);
  // Adding to a full count leaves it as it is, while the stored zero goes up to 1 as usual.
  record_usage_event("fragen");
  record_usage_event("dossier");
  EXPECT_EQ(stored(), R"({"2024-05-31":{"dossier":1,"fragen":4294967295}})");
}

TEST_F(UsageTest, OverlappingEventsLoseNoIncrement) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) record_usage_event(t % 2 ? "fragen" : "dossier");
    });
  }
  for (auto& thread : threads) thread.join();
  const auto stats = load_usage_stats();
  // Four of the eight threads record each key 25 times, which makes 100. If two threads read the
  // file before either wrote it back, an increment would be lost and the count would be lower.
  EXPECT_EQ(stats.at("2024-05-31").at("fragen"), kThreads / 2 * kEach);
  EXPECT_EQ(stats.at("2024-05-31").at("dossier"), kThreads / 2 * kEach);
}

}  // namespace
}  // namespace korvane::brain
