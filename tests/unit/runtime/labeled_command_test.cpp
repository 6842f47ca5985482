/*
 * Runs short /bin/sh scripts through run_labeled_command and compares the whole error text with
 * the label in front. The rows cover where the reason comes from, how it is trimmed and cut, and a
 * program that cannot be started.
 */
#include "runtime/labeled_command.hpp"

#include <gtest/gtest.h>

namespace korvane::runtime {
namespace {

platform::Command shell(const std::string& script) {
  platform::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  return command;
}

TEST(LabeledCommand, NamesTheStepAndTheReason) {
  // 1000 two-byte characters: the cut counts characters, not bytes.
  std::string umlauts;
  // Each round adds one character of two bytes, 2000 bytes in all. The expected 400 characters are
  // therefore the first 800 bytes, where a cut at 400 bytes would leave 200 characters.
  for (int i = 0; i < 1000; ++i) umlauts += "\xc3\xa4";
  struct Row {
    const char* name;
    std::string script;
    std::string expected;  // empty: success
  };
  const Row rows[] = {
      {"success despite error output", "echo note >&2; exit 0", ""},
      {"standard error wins", "echo out; echo '  the reason  ' >&2; exit 1",
       "Schritt fehlgeschlagen: the reason"},
      {"blank standard error: standard output", "echo '  from out '; echo '   ' >&2; exit 2",
       "Schritt fehlgeschlagen: from out"},
      {"both blank", "exit 1", "Schritt fehlgeschlagen: "},
      {"cut to 400 characters", "printf '" + umlauts + "' >&2; exit 1",
       "Schritt fehlgeschlagen: " + umlauts.substr(0, 800)},
      {"ended by a signal", "kill -KILL $$", "Schritt fehlgeschlagen: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Status ran = run_labeled_command(shell(row.script), "Schritt");
    if (row.expected.empty()) {
      EXPECT_TRUE(ran.ok()) << ran.error();
    } else {
      ASSERT_FALSE(ran.ok());
      EXPECT_EQ(ran.error(), row.expected);
    }
  }

  platform::Command missing;
  // A program that never starts gets the label and the system's error, without the word
  // "fehlgeschlagen" used for a failed run.
  missing.program = "/nonexistent/korvane-installer";
  const Status ran = run_labeled_command(missing, "Bun-Installation");
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), "Bun-Installation: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvane::runtime
