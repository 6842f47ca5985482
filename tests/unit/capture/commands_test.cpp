/*
 * Drives the capture commands by name with JSON arguments and compares the JSON or error text that
 * comes back. Calls pass through a real dispatcher into the state shared with the fixture: the
 * history file, the queue of startup files and the running sessions. Session tests start an engine
 * process, wait for its events and then read the record it leaves of its arguments, environment
 * and decisions. Those waits matter, because the engine runs alongside the test.
 */
#include "capture/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/pipeline.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::PushTest;
namespace fs = std::filesystem;

// Combines the push fixture's app, shell and state with a dispatcher that knows just the capture
// commands, so argument checks and answers are tested together with the command bodies.
class CommandsTest : public PushTest {
 protected:
  // The answer as the page sees it: the JSON text, or "error: " and the text.
  std::string answer(const std::string& name, std::string_view args) {
    // The parse result is dereferenced directly, so args must be valid JSON; bad values belong
    // inside a well-formed object.
    auto result = dispatcher.dispatch(app, core::Call{name, *parse_json(args), "main"});
    // An empty result means that no command has this name, which is kept apart from a command that
    // ran into an error.
    if (!result) return "unknown";
    return result->ok() ? dump_compact(result->value()) : "error: " + result->error();
  }
  core::Dispatcher dispatcher{{&capture_commands()}};
};

TEST_F(CommandsTest, ArgumentsAndAnswersOfThePushCommands) {
  struct Row {
    const char* command;
    const char* args;
    std::string expected;  // a prefix for argument errors
  };
  // For retry_push, id 0 is well formed and fails at the lookup, while -1, 2.0 and "3" are already
  // refused as arguments. A null or missing session is accepted by cancel_session even when
  // nothing is running.
  const Row rows[] = {
      {"get_history", "{}", "[]"},
      {"get_history_figures", "{}",
       R"({"chars":0,"entries":0,"failed":0,"methods":[],"ok":0,"recent":[],"week":[0,0,0,0,0,0,0],"week_names":[]})"},
      {"get_history_entry", R"({"id":9})", "null"},
      {"delete_history_entry", R"({"id":0})", "error: No such file or directory (os error 2)"},
      {"get_mcp_activity", "{}", "[]"},
      {"retry_push", R"({"id":0})", "error: Verlaufseintrag nicht gefunden"},
      {"retry_push", R"({"id":-1})", "error: invalid args `id` for command `retry_push`"},
      {"retry_push", R"({"id":2.0})", "error: invalid args `id` for command `retry_push`"},
      {"retry_push", R"({"id":"3"})", "error: invalid args `id` for command `retry_push`"},
      {"get_history_entry", "{}", "error: invalid args `id` for command `get_history_entry`"},
      {"confirm_decision", R"({"session":77,"decision":"push"})", "error: Session nicht (mehr) aktiv"},
      {"cancel_session", R"({"session":null})", "null"},
      {"cancel_session", "{}", "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    // Only as many characters as the row expects are compared, so an argument error may continue
    // with details that this table leaves open.
    EXPECT_EQ(answer(row.command, row.args).substr(0, row.expected.size()), row.expected);
  }
}

TEST_F(CommandsTest, HistoryCommandsListFetchAndDelete) {
  fs::create_directories(testing::push_paths().data);
  std::ofstream(testing::push_paths().data / "history.jsonl")
      << R"({"status":"ok","content":"x","retry":null})" "\n\n" R"({"status":"failed"})" "\n";
  // The list runs from the newest entry to the oldest, and ids are the zero-based line positions
  // in the file.
  EXPECT_EQ(answer("get_history", "{}"),
            R"([{"has_content":false,"has_retry":false,"id":2,"status":"failed"},)"
            R"({"has_content":true,"has_retry":false,"id":0,"status":"ok"}])");
  EXPECT_EQ(answer("get_history_entry", R"({"id":0})"), R"({"content":"x","id":0,"retry":null,"status":"ok"})");
  EXPECT_EQ(answer("delete_history_entry", R"({"id":1})").substr(0, 7), "error: ");
  EXPECT_EQ(answer("delete_history_entry", R"({"id":0})"), "null");
  EXPECT_EQ(answer("get_history", "{}"), R"([{"has_content":false,"has_retry":false,"id":2,"status":"failed"}])");
  EXPECT_EQ(answer("delete_history_entry", R"({"id":3})"), "error: Verlaufseintrag nicht gefunden");
}

TEST_F(CommandsTest, HistoryEntrySaysWhetherItsFileIsThereToReveal) {
  const std::string present = input("Bericht.pdf");
  struct Row {
    const char* name;
    json file;
    const char* expected;  // "file_exists", or nothing when the entry names no file
  };
  // Existing is not enough, since the folder also yields false: the path has to lead to a file. A
  // bare name such as that of a shared text yields false as well.
  const Row rows[] = {
      {"an existing file", present, "true"},
      {"a file removed since", present + ".gone", "false"},
      {"a shared text's name", "shared-text-1712.txt", "false"},
      {"the folder of a file", fs::path(present).parent_path().string(), "false"},
      {"no file", nullptr, nullptr},
  };
  fs::create_directories(testing::push_paths().data);
  {
    std::ofstream history(testing::push_paths().data / "history.jsonl");
    for (const auto& row : rows) history << json{{"status", "ok"}, {"file", row.file}}.dump() << "\n";
  }
  // The loop above wrote one line per row, so a row's position is also its entry's id.
  std::uint64_t id = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const json entry = json::parse(answer("get_history_entry", json{{"id", id++}}.dump()));
    if (row.expected) {
      // A missing key falls back to a null value, which dumps as "null" and so matches neither
      // "true" nor "false".
      EXPECT_EQ(entry.value("file_exists", json()).dump(), row.expected);
    } else {
      EXPECT_FALSE(entry.contains("file_exists"));
    }
  }
}

TEST_F(CommandsTest, StartSessionAnswersTheIdAfterItsEvents) {
  // An empty file list still uses up an id, and the session ends at once as aborted.
  EXPECT_EQ(answer("start_session", R"({"files":[]})"), "1");
  // There is no wait here: the event must already have been sent when the command answers.
  EXPECT_EQ(shell.session_events(1), (std::vector<json>{{{"aborted", true}, {"event", "session_done"}, {"session", 1}}}));
  // Automatic and manual sessions draw their ids from the same sequence.
  EXPECT_EQ(answer("start_auto_session", R"({"files":[]})"), "2");
}


TEST_F(CommandsTest, TakeStartupFilesHandsEachPathOutOnce) {
  state.capture.startup_files.append({"/a", "/b"});
  state.capture.startup_files.append({"/a"});
  // Taking empties the queue but does not merge duplicates, so "/a", queued twice, comes out twice
  // and in order of arrival.
  EXPECT_EQ(answer("take_startup_files", R"({"ignored":1})"), R"(["/a","/b","/a"])");
  EXPECT_EQ(answer("take_startup_files", "{}"), "[]");
  state.capture.startup_files.append({"/c"});
  EXPECT_EQ(answer("take_startup_files", "{}"), R"(["/c"])");
}

TEST_F(CommandsTest, AFileQueuedByALinkComesWithItsOrigin) {
  state.capture.startup_files.append({"/a"});
  state.capture.startup_files.append_one({"/b", std::string(kDeepLinkOrigin)});
  // A file without an origin stays a plain string and one with an origin becomes an object, so a
  // reader of the list has to handle both forms.
  EXPECT_EQ(answer("take_startup_files", "{}"), R"(["/a",{"origin":"deep-link","path":"/b"}])");
}

TEST_F(CommandsTest, StartSessionsHandOverTheFilesAndTheAutomaticFlag) {
  const std::string a = input("x y.txt"), b = input("z.txt");
  EXPECT_EQ(answer("start_session", json{{"files", {a, b}}}.dump()), "1");
  // The engine process writes the record, so it is read only after an event shows that the engine
  // is up.
  ASSERT_TRUE(shell.wait_for_event(1, "preview_ready", a));
  const json manual = read_record(record);
  EXPECT_EQ(manual["argv"], json({"--app-events", a, b}));
  EXPECT_FALSE(manual["env"].contains("GBRAIN_NO_CONFIRM"));
  // The manual session is still waiting for a decision on its preview, so it has to be cancelled
  // before it can finish.
  EXPECT_EQ(answer("cancel_session", R"({"session":1})"), "null");
  ASSERT_TRUE(shell.wait_for_done(1));

  const fs::path automatic_record = inputs.path() / "automatic-record.json";
  // A record file of its own keeps the second engine's data from being confused with what the
  // first one wrote.
  use_engine("", automatic_record);
  EXPECT_EQ(answer("start_auto_session", json{{"files", {a}}}.dump()), "2");
  // No decision is sent here: the automatic session gets through to its end unattended.
  ASSERT_TRUE(shell.wait_for_done(2));
  const json automatic = read_record(automatic_record);
  EXPECT_EQ(automatic["argv"], json({"--app-events", a}));
  EXPECT_EQ(automatic["env"]["GBRAIN_NO_CONFIRM"], "1");

  // With this PATH python3 cannot be found, so the failure shows up in the answer to the start
  // command itself.
  use_engine("", record, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(answer("start_session", json{{"files", {a}}}.dump()),
            "error: python3 konnte nicht gestartet werden: No such file or directory (os error 2)");
}

TEST_F(CommandsTest, ArgumentErrorsStopTheCommandBeforeItRuns) {
  struct Row {
    const char* name;
    const char* command;
    const char* args;
    std::string expected;
  };
  // When two values are bad, as with content 3 and priority "yes", the error names content. A
  // number written as 2.0 is a float and is refused as an id although its value is whole.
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
    // These texts are compared in full, because the page receives the reason along with the
    // argument's name.
    EXPECT_EQ(answer(row.command, row.args), row.expected);
  }
  // Nothing started: no engine ran and no session was announced.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(shell.engine_events().empty());
}

TEST_F(CommandsTest, ConfirmDecisionHandsMissingAndNullValuesOverAsAbsent) {
  const std::string a = input("a.txt"), b = input("b.txt");
  ASSERT_EQ(answer("start_session", json{{"files", {a, b}}}.dump()), "1");
  ASSERT_TRUE(shell.wait_for_event(1, "preview_ready", a));
  EXPECT_EQ(answer("confirm_decision", R"({"session":1,"decision":"skip"})"), "null");
  // The preview of the second file comes after the decision on the first, so waiting for it
  // ensures that the next decision applies to b.
  ASSERT_TRUE(shell.wait_for_event(1, "preview_ready", b));
  // The page's camelCase names turn into snake_case on the decision line: pushType arrives as
  // push_type and entityName as entity_name.
  EXPECT_EQ(answer("confirm_decision",
                   R"({"session":1,"decision":"push","context":null,"content":"Text",
                       "pushType":"person","entityName":"Ada","priority":true,
                       "gbrainProfile":null})"),
            "null");
  ASSERT_TRUE(shell.wait_for_done(1));
  // Absent values reach the engine as the defaults of the decision line.
  EXPECT_EQ(read_record(record)["decisions"],
            json({R"({"content":"","context":"","decision":"skip","entity_name":"","gbrain_profile":"","priority":false,"push_type":"note"})" "\n",
                  R"({"content":"Text","context":"","decision":"push","entity_name":"Ada","gbrain_profile":"","priority":true,"push_type":"person"})" "\n"}));

  EXPECT_EQ(answer("confirm_decision", R"({"session":9,"decision":"skip"})"),
            "error: Session nicht (mehr) aktiv");
}

TEST_F(CommandsTest, CancelSessionWithoutAnIdCancelsEverySession) {
  const std::string a = input("a.txt");
  ASSERT_EQ(answer("start_session", json{{"files", {a}}}.dump()), "1");
  ASSERT_EQ(answer("start_session", json{{"files", {a}}}.dump()), "2");
  // Both sessions must have reached their preview, so that the cancel meets two that are really
  // running.
  ASSERT_TRUE(shell.wait_for_event(1, "preview_ready", a));
  ASSERT_TRUE(shell.wait_for_event(2, "preview_ready", a));
  // An unknown id is answered with null here, whereas confirm_decision reports an error for one.
  EXPECT_EQ(answer("cancel_session", R"({"session":12})"), "null");
  EXPECT_EQ(answer("cancel_session", R"({"session":null})"), "null");
  EXPECT_TRUE(shell.wait_for_done(1));
  EXPECT_TRUE(shell.wait_for_done(2));
  // Cancelling again with no session left is no error, so the page may repeat the call.
  EXPECT_EQ(answer("cancel_session", "{}"), "null");
}

}  // namespace
}  // namespace korvane::capture
