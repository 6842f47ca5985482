/*
 * Sends named commands with JSON arguments through a dispatcher and compares the compact text of
 * the answers. One table runs in order on a single data folder, so a row sees what the rows before
 * it left there. Results, argument errors and failures of the command itself all become strings,
 * which lets one comparison cover them.
 */
#include "insights/commands.hpp"

#include <gtest/gtest.h>

#include "insights_fixture.hpp"
#include "support/app_fixture.hpp"

namespace korvane::insights {
namespace {

class InsightsCommandsTest : public testing::InsightsTest {
 protected:
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a string. Unparsable arguments are reported and then go on as JSON null. An empty
  // dispatch result reads as "unknown", a failed one as "error: " and its text.
  std::string answer(const std::string& name, std::string_view args) {
    auto parsed = parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    auto result = dispatcher_.dispatch(app_.handle, core::Call{name, parsed ? *parsed : json(), "main"});
    if (!result) return "unknown";
    return result->ok() ? dump_compact(result->value()) : "error: " + result->error();
  }

  korvane::testing::AppFixture app_;
  core::Dispatcher dispatcher_{{&insights_commands()}};
};

TEST_F(InsightsCommandsTest, AnswersAndArgumentErrors) {
  write(data_dir() / "followups.json", R"({"items":[{"id":"a","due":"2025-01-01","title":"T"}]})");
  struct Row {
    const char* command;
    const char* args;
    std::string answer;
  };
  // The order matters: item `a` is listed first, the unknown id `b` leaves it alone, marking `a`
  // done answers null, and the list after that is `[]`.
  const Row rows[] = {
      {"report_delivery_status", "{}", "{}"},
      {"digest_status", "{}", R"({"enabled":false,"last_run":null,"frequency":"weekly"})"},
      {"followups_list", "{}",
       R"([{"id":"a","slug":"","title":"T","text":"","due":"2025-01-01","created":"","status":"open","notified":false}])"},
      {"followup_done", R"({"id":5})",
       "error: invalid args `id` for command `followup_done`: invalid type: integer `5`, expected a string"},
      {"followup_done", "{}",
       "error: invalid args `id` for command `followup_done`: command followup_done missing required key id"},
      {"followup_done", R"({"id":"b"})", "error: Erinnerung nicht gefunden"},
      {"followup_done", R"({"id":"a"})", "null"},
      {"followups_list", "{}", "[]"},
      {"run_digest_now", "{}", R"("Diese Woche kam nichts Neues dazu.")"},
      {"run_report_now", R"({"profile":"one","id":"r","label":"L","question":"q","webhookUrl":"","kind":""})",
       "error: invalid args `frequency` for command `run_report_now`: command run_report_now missing required key frequency"},
      {"run_report_now", R"({"profile":"one","id":"r","label":"L","question":1,"webhookUrl":"","kind":"","frequency":""})",
       "error: invalid args `question` for command `run_report_now`: invalid type: integer `1`, expected a string"},
      {"aha_status", "{}", R"({"eligible":false})"},
      {"aha_dismiss", "{}", "null"},
      {"aha_questions", "{}",
       "error: invalid args `profile` for command `aha_questions`: command aha_questions missing required key profile"},
      {"dream_status", "{}", R"({"available":false,"enabled":false,"last_run":null})"},
      {"run_dream", "{}",
       "error: invalid args `dryRun` for command `run_dream`: command run_dream missing required key dryRun"},
      {"run_dream", R"({"dryRun":"ja"})",
       "error: invalid args `dryRun` for command `run_dream`: invalid type: string \"ja\", expected a boolean"},
      {"run_dream", R"({"dryRun":false})", "error: Kein lokales GBrain gefunden."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    EXPECT_EQ(answer(row.command, row.args), row.answer);
  }
  // Only the start is checked, since the rest of the file name is not fixed here. The answer is a
  // JSON string, hence the leading quote in the expected prefix.
  const auto exported = answer("export_digest_markdown", "{}");
  EXPECT_EQ(exported.rfind("\"" + (home() / "Downloads" / "korvane-rueckblick-").string(), 0), 0u) << exported;
}

}  // namespace
}  // namespace korvane::insights
