/*
 * Checks the way from a page's call to its answer: the name is looked up, the arguments are read,
 * the handler runs, and a JSON value or an error text comes back. A name nobody registered gives
 * no result at all, which is kept apart from an error. The fixture joins the program's command
 * tables with a push pipeline that only records. Its lists show what the handlers pass on and,
 * when they stay empty, that a bad argument stopped the command before the pipeline was reached.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include "app/command_tables.hpp"
#include "support/app_fixture.hpp"

namespace korvane::app {
namespace {

// Records what the push-session commands hand to the pipeline.
class RecordingPush : public PushSessions {
 public:
  // The call is recorded before the error is looked at, so a start that fails is in the list too.
  // On success the session id is always 7, which the tests expect back as the answer.
  Result<std::uint64_t> start(AppHandle&, std::vector<std::string> files, bool automatic) override {
    starts.push_back({std::move(files), automatic});
    if (start_error) return fail(*start_error);
    return std::uint64_t{7};
  }
  Status decide(AppHandle&, std::uint64_t session, DecisionValues decision) override {
    decisions.emplace_back(session, std::move(decision));
    if (decide_error) return fail(*decide_error);
    return {};
  }
  // Keeps an absent id as nullopt, so a test can tell "no session named" from a particular
  // session.
  void cancel(AppHandle&, std::optional<std::uint64_t> session) override {
    cancels.push_back(session);
  }

  std::vector<std::pair<std::vector<std::string>, bool>> starts;
  std::vector<std::pair<std::uint64_t, DecisionValues>> decisions;
  std::vector<std::optional<std::uint64_t>> cancels;
  // While this is set, start() fails with this text. It is not cleared after use, so a test sets
  // it after its successful calls; decide_error works the same way for decide().
  std::optional<std::string> start_error;
  std::optional<std::string> decide_error;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The arguments must be valid JSON, because the parse result is dereferenced without a check.
  // The outer optional is empty when no command has this name; the result inside holds the
  // command's own success or failure.
  std::optional<CommandResult> call(const std::string& name, std::string_view args = "{}") {
    return dispatcher.dispatch(app.handle, Call{name, *parse_json(args), "main"});
  }
  // The answer as the page would see it: the JSON result, or "error: " and the text.
  std::string answer(const std::string& name, std::string_view args = "{}") {
    auto result = call(name, args);
    if (!result) return "unknown";
    return result->ok() ? result->value().dump() : "error: " + result->error();
  }

  korvane::testing::AppFixture app;
  // Declared before the dispatcher, which takes its address: members are built in this order and
  // destroyed in reverse, so the recorder outlives its user.
  RecordingPush push;
  Dispatcher dispatcher{program_command_tables(), &push};
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Most of these differ from a real name only in case, an outer blank or the separator, so a
  // lookup that trims or folds names would find them.
  for (const char* name : {"Take_startup_files", "take_startup_files ", " take_startup_files",
                           "take-startup-files", "", "brain_list_page"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer(name), "unknown");
  }
  // The exact name has to be found, or the rows above would also pass with an empty dispatcher.
  EXPECT_NE(answer("take_startup_files"), "unknown");
}

// Taking empties the queue, so the second call gives an empty list until something new is
// appended. A path queued twice is handed out twice, in order of arrival, and an argument the
// command does not use does no harm.
TEST_F(DispatcherTest, TakeStartupFilesHandsEachPathOutOnce) {
  app.state.startup_files.append({"/a", "/b"});
  app.state.startup_files.append({"/a"});
  EXPECT_EQ(answer("take_startup_files", R"({"ignored":1})"), R"(["/a","/b","/a"])");
  EXPECT_EQ(answer("take_startup_files"), "[]");
  app.state.startup_files.append({"/c"});
  EXPECT_EQ(answer("take_startup_files"), R"(["/c"])");
}

TEST_F(DispatcherTest, AFileQueuedByALinkComesWithItsOrigin) {
  app.state.startup_files.append({"/a"});
  app.state.startup_files.append_one({"/b", std::string(kDeepLinkOrigin)});
  // One array can hold both shapes: a plain text for an entry without an origin, and an object for
  // one that has it. A page has to accept either.
  EXPECT_EQ(answer("take_startup_files"), R"(["/a",{"origin":"deep-link","path":"/b"}])");
}

TEST_F(DispatcherTest, StartSessionsHandOverTheFilesAndTheAutomaticFlag) {
  EXPECT_EQ(answer("start_session", R"({"files":["/x y","/z"]})"), "7");
  // An empty list is valid and still reaches the pipeline; only a missing list or one of the wrong
  // type is refused.
  EXPECT_EQ(answer("start_auto_session", R"({"files":[]})"), "7");
  ASSERT_EQ(push.starts.size(), 2u);
  EXPECT_EQ(push.starts[0].first, (std::vector<std::string>{"/x y", "/z"}));
  EXPECT_FALSE(push.starts[0].second);
  EXPECT_TRUE(push.starts[1].first.empty());
  EXPECT_TRUE(push.starts[1].second);

  push.start_error = "Keine Dateien";
  EXPECT_EQ(answer("start_session", R"({"files":["/a"]})"), "error: Keine Dateien");
}

TEST_F(DispatcherTest, ArgumentErrorsStopTheCommandBeforeItRuns) {
  struct Row {
    const char* name;
    const char* command;
    const char* args;
    std::string expected;
  };
  // A missing key and a value of the wrong type give different messages. Optional values are
  // checked as well once they are present: with content 3 and priority "yes" both are wrong, and
  // content is reported because it is read first. The number 2.0 is refused as a session although
  // it is whole, since it is a floating point value in the JSON.
  const Row rows[] = {
      {"files missing", "start_session", "{}",
       "error: invalid args `files` for command `start_session`: command start_session missing "
       "required key files"},
      {"files not a list", "start_auto_session", R"({"files":"/a"})",
       "error: invalid args `files` for command `start_auto_session`: invalid type: string "
       "\"/a\", expected a sequence"},
      {"session as text", "confirm_decision", R"({"session":"1","decision":"skip"})",
       "error: invalid args `session` for command `confirm_decision`: invalid type: string "
       "\"1\", expected u64"},
      {"decision missing", "confirm_decision", R"({"session":1})",
       "error: invalid args `decision` for command `confirm_decision`: command confirm_decision "
       "missing required key decision"},
      {"first bad optional wins", "confirm_decision",
       R"({"session":1,"decision":"push","content":3,"priority":"yes"})",
       "error: invalid args `content` for command `confirm_decision`: invalid type: integer "
       "`3`, expected a string"},
      {"priority not a bool", "confirm_decision",
       R"({"session":1,"decision":"push","priority":1})",
       "error: invalid args `priority` for command `confirm_decision`: invalid type: integer "
       "`1`, expected a boolean"},
      {"cancel with 2.0", "cancel_session", R"({"session":2.0})",
       "error: invalid args `session` for command `cancel_session`: invalid type: floating "
       "point `2.0`, expected u64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer(row.command, row.args), row.expected);
  }
  // Checked once after all rows, so a single row that got through to the pipeline fails here.
  EXPECT_TRUE(push.starts.empty());
  EXPECT_TRUE(push.decisions.empty());
  EXPECT_TRUE(push.cancels.empty());
}

TEST_F(DispatcherTest, ConfirmDecisionHandsMissingAndNullValuesOverAsAbsent) {
  EXPECT_EQ(answer("confirm_decision", R"({"session":3,"decision":"skip"})"), "null");
  // The keys are in camel case here and land in the fields push_type, entity_name and
  // gbrain_profile. A key that is null has to end up just like one that is left out.
  EXPECT_EQ(answer("confirm_decision",
                   R"({"session":4,"decision":"push","context":null,"content":"Text",
                       "pushType":"person","entityName":"Ada","priority":true,
                       "gbrainProfile":null})"),
            "null");
  ASSERT_EQ(push.decisions.size(), 2u);
  // These names refer into the vector itself. The later call in this test adds a decision and may
  // move the elements, so they must not be read after it.
  const auto& [first_id, first] = push.decisions[0];
  EXPECT_EQ(first_id, 3u);
  EXPECT_EQ(first.decision, "skip");
  EXPECT_FALSE(first.context || first.content || first.push_type || first.entity_name ||
               first.priority || first.gbrain_profile);
  const auto& [second_id, second] = push.decisions[1];
  EXPECT_EQ(second_id, 4u);
  EXPECT_FALSE(second.context);
  // An optional equals a plain value only if it holds one, so this also checks that the content is
  // present.
  EXPECT_EQ(second.content, "Text");
  EXPECT_EQ(second.push_type, "person");
  EXPECT_EQ(second.entity_name, "Ada");
  EXPECT_EQ(second.priority, true);
  EXPECT_FALSE(second.gbrain_profile);

  push.decide_error = "Session nicht gefunden";
  EXPECT_EQ(answer("confirm_decision", R"({"session":9,"decision":"skip"})"),
            "error: Session nicht gefunden");
}

TEST_F(DispatcherTest, CancelSessionWithoutAnIdCancelsEverySession) {
  EXPECT_EQ(answer("cancel_session", R"({"session":null})"), "null");
  EXPECT_EQ(answer("cancel_session", "{}"), "null");
  EXPECT_EQ(answer("cancel_session", R"({"session":12})"), "null");
  // Null and a missing key both arrive as nullopt, and 12 arrives as itself. What an absent id
  // means is left to the pipeline.
  EXPECT_EQ(push.cancels,
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, 12}));
}

TEST(DispatcherWithoutPipeline, PushCommandsAreUnknown) {
  korvane::testing::AppFixture app;
  // Without a pipeline the push commands are not registered at all. A page then gets no result
  // rather than an error from a handler, and knows() agrees with dispatch().
  Dispatcher dispatcher(program_command_tables());
  for (const char* name : {"start_session", "start_auto_session", "confirm_decision", "cancel_session"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatcher.knows(name));
    EXPECT_FALSE(dispatcher.dispatch(app.handle, Call{name, json::object(), "main"}));
  }
  EXPECT_TRUE(dispatcher.knows("take_startup_files"));
}

TEST(Dispatcher, AThrowingHandlerStillAnswersWithAnError) {
  korvane::testing::AppFixture app;
  // The handler throws instead of returning a failure. The dispatcher has to catch this and use
  // the exception's text as the error, or the exception would leave dispatch() and the page would
  // get no answer.
  const CommandTable table = {
      {"explode", [](CommandContext&) -> Result<json> { throw std::runtime_error("kaputt"); }}};
  Dispatcher dispatcher({&table});
  auto answer = dispatcher.dispatch(app.handle, Call{"explode", json::object(), "main"});
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "kaputt");
}

TEST(Dispatcher, ANameInTwoTablesIsAProgrammingError) {
  const CommandTable table = {{"take_startup_files", [](CommandContext&) -> Result<json> {
                                 return json(nullptr);
                               }}};
  // The table holds the name once, so the other registration comes from the dispatcher itself,
  // which provides take_startup_files without any table. The death test runs the statement in a
  // child process, so the test run goes on.
  EXPECT_DEATH(Dispatcher({&table}), "command registered twice");
}

}  // namespace
}  // namespace korvane::app
