/*
 * Writes mcp_activity.jsonl byte by byte into a fresh folder and checks the JSON array read back
 * from it: newest line first, at most 500 records, each with its zero-based line number as id.
 */
#include "capture/mcp_activity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::capture {
namespace {

// The number in a line equals the id that line should get.
std::string numbered_lines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += R"({"tool":"search","n":)" + std::to_string(i) + "}\n";
  return bytes;
}

TEST(McpActivity, NewestFirstWithLineNumbersAndAtMostFiveHundred) {
  struct Row {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::vector<std::uint64_t> ids;    // empty with `first`/`last` set: check the ends only
    std::size_t count;
    std::uint64_t first, last;
  };
  const Row rows[] = {
      {"no file", std::nullopt, {}, 0, 0, 0},
      {"600 lines keep the newest 500", numbered_lines(600), {}, 500, 599, 100},
      {"exactly 500", numbered_lines(500), {}, 500, 499, 0},
      {"blank line counts", "{\"tool\":\"a\"}\n\n{\"tool\":\"b\"}\n", {2, 0}, 2, 2, 0},
      {"array and number skipped, their numbers not reused", "[1]\n{\"tool\":\"a\"}\n7\n{\"tool\":\"b\"}\n",
       {3, 1}, 2, 3, 1},
      {"a line that is no UTF-8 spoils only itself",
       "{\"tool\":\"a\"}\n{\"query\":\"\xc3\"}\n\xff\xff\n{\"tool\":\"b\"}\r\n", {3, 1, 0}, 3, 3, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    korvane::testing::ScopedTempDir dir;
    if (row.bytes) std::ofstream(dir.path() / "mcp_activity.jsonl", std::ios::binary) << *row.bytes;
    const json records = read_mcp_activity_in(dir.path());
    ASSERT_EQ(records.size(), row.count);
    // An empty array has no front or back to look at.
    if (row.count == 0) continue;
    EXPECT_EQ(records.front()["id"], row.first);
    EXPECT_EQ(records.back()["id"], row.last);
    if (!row.ids.empty()) {
      std::vector<std::uint64_t> ids;
      for (const auto& record : records) ids.push_back(record["id"].get<std::uint64_t>());
      EXPECT_EQ(ids, row.ids);
    }
  }
}

TEST(McpActivity, OwnIdIsReplacedAndOtherKeysPassThrough) {
  korvane::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "mcp_activity.jsonl", std::ios::binary)
      << "{}\n{}\n{}\n{\"id\":7,\"ts\":\"2024-05-01T10:00:00Z\",\"method\":\"tools/call\",\"token_label\":\"Laptop\",\"query\":\"q\",\"extra\":[1]}\n";
  const json records = read_mcp_activity_in(dir.path());
  ASSERT_EQ(records.size(), 4u);
  // The fourth line has index 3, which replaces its own id 7.
  EXPECT_EQ(records[0], (json{{"id", 3}, {"ts", "2024-05-01T10:00:00Z"}, {"method", "tools/call"},
                              {"token_label", "Laptop"}, {"query", "q"}, {"extra", {1}}}));
}

}  // namespace
}  // namespace korvane::capture
