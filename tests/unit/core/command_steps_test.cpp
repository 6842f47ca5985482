#include "core/command_steps.hpp"

#include <optional>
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

// Arguments read in the order of the row: the first that cannot be read is the error, and what
// comes after it is left alone.
TEST(CommandSteps, ArgumentsAreReadInOrderUntilTheFirstThatCannotBe) {
  const json args = {{"a", "x"}, {"b", 5}, {"c", "z"}};
  const ArgReader reader("cmd", args);
  const std::string b_error = reader.string("b").error();
  const std::string d_error = reader.string("d").error();

  std::string a = "-", b = "-", c = "-";
  auto all = read_fields(reader, &ArgReader::string, {{"a", &a}, {"c", &c}});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(a + c, "xz");
  a = c = "-";
  auto stopped = read_fields(reader, &ArgReader::string, {{"a", &a}, {"b", &b}, {"c", &c}});
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), b_error);
  EXPECT_EQ(a + b + c, "x--");

  std::optional<std::string> given, absent = "-";
  ASSERT_TRUE(read_fields(reader, &ArgReader::optional_string, {{"a", &given}, {"d", &absent}}).ok());
  EXPECT_EQ(given, "x");
  EXPECT_EQ(absent, std::nullopt);

  auto strings = read_strings(reader, {"c", "a"});
  ASSERT_TRUE(strings.ok()) << strings.error();
  EXPECT_EQ(*strings, (std::vector<std::string>{"z", "x"}));
  auto missing = read_strings(reader, {"a", "d", "b"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), d_error);
}

}  // namespace
}  // namespace korvane::core
