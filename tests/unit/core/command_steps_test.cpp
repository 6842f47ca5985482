#include "core/command_steps.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

// The answer as the page would see it: the JSON result, or "error: " and the text.
std::string seen(const CommandResult& result) {
  return result.ok() ? result.value().dump() : "error: " + result.error();
}

TEST(CommandSteps, ReplyGivesTheValueOrTheErrorUnchanged) {
  struct Row {
    const char* name;
    CommandResult result;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"text", reply(Result<std::string>("/home/a/Downloads/x.md")), R"("/home/a/Downloads/x.md")"},
      {"failed text", reply(Result<std::string>(fail("Keine Adresse"))), "error: Keine Adresse"},
      {"ordered record", reply(Result<ordered_json>(ordered_json{{"z", 1}, {"a", 2}})), R"({"z":1,"a":2})"},
      {"done", reply(Status{}), "null"},
      {"failed", reply(Status(fail("chmod fehlgeschlagen: x"))), "error: chmod fehlgeschlagen: x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seen(row.result), row.expected);
  }
}

// Two steps: the first failing one is the answer, and nothing after it runs.
CommandResult two_steps(Result<int> first, Result<int> second, int& runs) {
  KORVANE_TRY(a, (++runs, first));
  KORVANE_TRY(b, (++runs, second));
  return ordered_json(*a + *b);
}

TEST(CommandSteps, TryStopsAtTheFirstFailingStep) {
  int runs = 0;
  EXPECT_EQ(seen(two_steps(1, 2, runs)), "3");
  EXPECT_EQ(runs, 2);
  runs = 0;
  EXPECT_EQ(seen(two_steps(fail("erster"), fail("zweiter"), runs)), "error: erster");
  EXPECT_EQ(runs, 1);
  runs = 0;
  EXPECT_EQ(seen(two_steps(1, fail("zweiter"), runs)), "error: zweiter");
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace korvane::core
