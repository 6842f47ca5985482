/*
 * Sends calls through Dispatcher and tells its outcomes apart: no result for an unknown name, a
 * value, or an error. The fixture uses the program's own command tables, while the standalone
 * tests pass in small tables to force a throwing handler, a shared text result and a duplicate
 * name. Tables are handed over by pointer, so each test declares its table before the dispatcher
 * that uses it.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include "app/command_tables.hpp"
#include "support/app_fixture.hpp"

namespace korvane::core {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  std::optional<CommandResult> call(const std::string& name, std::string_view args = "{}") {
    return dispatcher.dispatch(app.handle, Call{name, *parse_json(args), "main"});
  }
  // The answer as the page would see it: the JSON result, or "error: " and the text.
  std::string answer(const std::string& name, std::string_view args = "{}") {
    auto result = call(name, args);
    // An empty optional means that no table knows the name, which is different from a command that
    // ran and failed.
    if (!result) return "unknown";
    return result->ok() ? result->value().dump() : "error: " + result->error();
  }

  korvane::testing::AppFixture app;
  Dispatcher dispatcher{app::program_command_tables()};
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  for (const char* name : {"Take_startup_files", "take_startup_files ", " take_startup_files",
                           "take-startup-files", "", "brain_list_page"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer(name), "unknown");
  }
  // An error would count as known here too; the test is about finding the name, not about what the
  // command answers.
  EXPECT_NE(answer("take_startup_files"), "unknown");
}

TEST(Dispatcher, AThrowingHandlerStillAnswersWithAnError) {
  korvane::testing::AppFixture app;
  const CommandTable table = {
      {"explode", [](CommandContext&) -> Result<json> { throw std::runtime_error("kaputt"); }}};
  Dispatcher dispatcher({&table});
  auto answer = dispatcher.dispatch(app.handle, Call{"explode", json::object(), "main"});
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "kaputt");
}

TEST(Dispatcher, ATextResultGoesToACallerThatTakesTextAndAsAValueToAnyOther) {
  korvane::testing::AppFixture app;
  const auto text = std::make_shared<const std::string>(R"([{"b":1,"a":"x"}])");
  const CommandTable table = {{"list", [&](CommandContext& ctx) { return text_result(ctx, text); }}};
  Dispatcher dispatcher({&table});
  const Call call{"list", json::object(), "main"};

  SharedJsonText taken;
  auto answer = dispatcher.dispatch(app.handle, call, &taken);
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(taken.get(), text.get()) << "the same text, not a copy";

  // Without a place for the text the handler's result arrives as a value. The sample has b before
  // a, so a conversion that sorted keys would fail the comparison.
  answer = dispatcher.dispatch(app.handle, call);
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(dump_compact(answer->value()), *text) << "the text as it is, keys in their order";
}

TEST(Dispatcher, ANameInTwoTablesIsAProgrammingError) {
  const CommandTable table = {{"take_startup_files", [](CommandContext&) -> Result<json> {
                                 return json(nullptr);
                               }}};
  auto tables = app::program_command_tables();
  tables.push_back(&table);
  // The constructor is expected to end the process, so the statement runs in a child process and
  // its error output is matched against the text.
  EXPECT_DEATH(Dispatcher{tables}, "command registered twice");
}

}  // namespace
}  // namespace korvane::core
