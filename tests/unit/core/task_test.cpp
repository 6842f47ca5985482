/*
 * Covers the two wrappers that keep an exception in a command's work from escaping. run_task turns
 * it into an error text built from the opening, the task's name and, if there is one, the
 * exception's message. run_task_or has no error to give and returns the fallback passed as its
 * first argument.
 */
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace korvane::core {
namespace {

// A fault in a command's blocking part answers with the command's opening and the task's name;
// a part that ends on its own answers as it is.
TEST(RunTask, AFaultIsTheCommandsErrorWithItsOpening) {
  const struct {
    const char* task;
    const char* opening;
    bool with_message;
    std::string expected;
  } rows[] = {
      {"transcribe_chunk", "Transkriptions-Task fehlgeschlagen: ", true,
       "Transkriptions-Task fehlgeschlagen: Task transcribe_chunk mit unbehandeltem Fehler beendet: kaputt"},
      {"analyze_clipboard_image", "Analyse-Task fehlgeschlagen: ", true,
       "Analyse-Task fehlgeschlagen: Task analyze_clipboard_image mit unbehandeltem Fehler beendet: kaputt"},
      {"push_meeting_attachment", "Push-Task fehlgeschlagen: ", true,
       "Push-Task fehlgeschlagen: Task push_meeting_attachment mit unbehandeltem Fehler beendet: kaputt"},
      {"finalize_meeting", "Abschluss-Task fehlgeschlagen: ", false,
       "Abschluss-Task fehlgeschlagen: Task finalize_meeting mit unbehandeltem Fehler beendet"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.task);
    const bool with_message = row.with_message;
    auto answer = run_task(row.task, row.opening, [with_message]() -> Result<std::string> {
      if (with_message) throw std::runtime_error("kaputt");
      // An int carries no message, so the expected text ends at "beendet" without a colon. It also
      // shows that exceptions not derived from std::exception are caught.
      throw 7;
    });
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), row.expected);
  }
  EXPECT_EQ(run_task("t", "x: ", [] { return Result<std::string>("slug"); }).value(), "slug");
  // An error the task returns itself is passed on without the "x: " opening, which is added just
  // for exceptions.
  EXPECT_EQ(run_task("t", "x: ", [] { return Result<std::string>(fail("eigen")); }).error(), "eigen");
}

TEST(RunTask, CommandsWithoutErrorsAnswerTheirEmptyResult) {
  EXPECT_EQ(run_task_or(std::optional<int>(), []() -> std::optional<int> { throw std::runtime_error("x"); }),
            std::nullopt);
  EXPECT_TRUE(run_task_or(std::vector<int>(), []() -> std::vector<int> { throw 1; }).empty());
  // The fallback must give way when the work succeeds: two elements come back, not the empty
  // vector.
  EXPECT_EQ(run_task_or(std::vector<int>(), [] { return std::vector<int>{1, 2}; }).size(), 2u);
}

}  // namespace
}  // namespace korvane::core
