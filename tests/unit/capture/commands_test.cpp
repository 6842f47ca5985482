#include "capture/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/pipeline.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::PushTest;
namespace fs = std::filesystem;

class CommandsTest : public PushTest {
 protected:
  // The answer as the page sees it: the JSON text, or "error: " and the text.
  std::string answer(const std::string& name, std::string_view args) {
    auto result = dispatcher.dispatch(app, app::Call{name, *parse_json(args), "main"});
    if (!result) return "unknown";
    return result->ok() ? dump_compact(result->value()) : "error: " + result->error();
  }
  app::Dispatcher dispatcher{{&capture_commands()}, &push_sessions()};
};

TEST_F(CommandsTest, ArgumentsAndAnswersOfThePushCommands) {
  struct Row {
    const char* command;
    const char* args;
    std::string expected;  // a prefix for argument errors
  };
  const Row rows[] = {
      {"get_history", "{}", "[]"},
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
    EXPECT_EQ(answer(row.command, row.args).substr(0, row.expected.size()), row.expected);
  }
}

TEST_F(CommandsTest, HistoryCommandsListFetchAndDelete) {
  fs::create_directories(testing::push_paths().data);
  std::ofstream(testing::push_paths().data / "history.jsonl")
      << R"({"status":"ok","content":"x","retry":null})" "\n\n" R"({"status":"failed"})" "\n";
  EXPECT_EQ(answer("get_history", "{}"),
            R"([{"has_content":false,"has_retry":false,"id":2,"status":"failed"},)"
            R"({"has_content":true,"has_retry":false,"id":0,"status":"ok"}])");
  EXPECT_EQ(answer("get_history_entry", R"({"id":0})"), R"({"content":"x","id":0,"retry":null,"status":"ok"})");
  EXPECT_EQ(answer("delete_history_entry", R"({"id":1})").substr(0, 7), "error: ");
  EXPECT_EQ(answer("delete_history_entry", R"({"id":0})"), "null");
  EXPECT_EQ(answer("get_history", "{}"), R"([{"has_content":false,"has_retry":false,"id":2,"status":"failed"}])");
  EXPECT_EQ(answer("delete_history_entry", R"({"id":3})"), "error: Verlaufseintrag nicht gefunden");
}

TEST_F(CommandsTest, StartSessionAnswersTheIdAfterItsEvents) {
  EXPECT_EQ(answer("start_session", R"({"files":[]})"), "1");
  EXPECT_EQ(shell.session_events(1), (std::vector<json>{{{"aborted", true}, {"event", "session_done"}, {"session", 1}}}));
  EXPECT_EQ(answer("start_auto_session", R"({"files":[]})"), "2");
}

}  // namespace
}  // namespace korvane::capture
