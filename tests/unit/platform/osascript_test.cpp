/*
 * Puts run_osascript through the ways a scripting run can end: a clean exit, a non-zero exit, a
 * signal, a time limit, output that is not UTF-8 and a failed start. The fixture writes a small
 * shell script into its temporary folder and returns a Command for it; a test then compares the
 * whole Result, output or error text. OsascriptExit decides whether a non-zero exit or a signal is
 * an error or still yields what was printed before it.
 */
#include "platform/osascript.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::testing::kWaitLimit;

class RunOsascript : public ::testing::Test {
 protected:
  // A shell script standing in for the scripting program.
  Command command_for(const std::string& body) {
    // The name is the same for every call, so a new command overwrites the script of the one
    // before; run a command before making the next, as the table loop does.
    const fs::path path = dir_.path() / "osascript";
    // The temporary stream closes at the end of this statement. On Linux a file still open for
    // writing cannot be executed (ETXTBSY).
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    Command command;
    command.program = path.string();
    // The script sees these as $1 and $2; the first row prints them back as "-e|return 1".
    command.args = {"-e", "return 1"};
    return command;
  }
  testing::ScopedTempDir dir_;
};

TEST_F(RunOsascript, EndingsGiveOutputOrTheirTexts) {
  constexpr auto kMust = OsascriptExit::MustSucceed;
  constexpr auto kAny = OsascriptExit::AnyCode;
  struct Row {
    const char* name;
    std::string body;
    std::chrono::milliseconds limit;
    OsascriptExit exit;
    Result<std::string> expected;
  };
  // In the rows that sleep, exec turns the shell itself into the sleeper, so no second process is
  // left holding the output pipe after the kill.
  const Row rows[] = {
      {"output of a clean exit, arguments passed, error output dropped",
       "echo noise >&2; printf '%s|%s\\n' \"$1\" \"$2\"", kWaitLimit, kMust, std::string("-e|return 1\n")},
      {"any non-zero exit", "echo partial; exit 1", kWaitLimit, kMust, fail(std::string(kOsascriptPermissionText))},
      {"ended by a signal", "kill -9 $$", kWaitLimit, kMust, fail(std::string(kOsascriptPermissionText))},
      {"run past its limit", "exec sleep 30", 1s, kMust, fail(std::string(kOsascriptTimeoutText))},
      {"output that is not UTF-8", "printf '\\377\\n'", kWaitLimit, kMust,
       fail("osascript-Ausgabe ist kein gültiges UTF-8")},
      {"any code: a non-zero exit gives its output", "echo partial; exit 1", kWaitLimit, kAny,
       std::string("partial\n")},
      {"any code: a signal gives what came before", "echo partial; kill -9 $$", kWaitLimit, kAny,
       std::string("partial\n")},
      {"any code: still killed past its limit", "echo partial; exec sleep 30", 1s, kAny,
       fail(std::string(kOsascriptTimeoutText))},
      {"any code: still no text that is not UTF-8", "printf '\\377\\n'; exit 1", kWaitLimit, kAny,
       fail("osascript-Ausgabe ist kein gültiges UTF-8")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = run_osascript(command_for(row.body), row.limit, row.exit);
    // Has to stop the test here: the branch below reads the value or the error of both results,
    // which works only if they agree.
    ASSERT_EQ(result.ok(), row.expected.ok()) << (result ? *result : result.error());
    if (result) {
      EXPECT_EQ(*result, *row.expected);
    } else {
      EXPECT_EQ(result.error(), row.expected.error());
    }
  }
}

TEST_F(RunOsascript, OutputLargerThanThePipeBufferArrivesWhole) {
  // 300000 bytes exceed the 65536 a Linux pipe holds by default, so the script can finish only if
  // its output is read while it runs.
  auto result = run_osascript(command_for("head -c 300000 /dev/zero | tr '\\000' a"), kWaitLimit);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::string(300000, 'a'));
}

TEST_F(RunOsascript, StartFailuresNameTheSystemError) {
  Command missing;
  missing.program = (dir_.path() / "absent").string();
  Command none;  // no scripting program on this system
  for (const auto& command : {missing, none}) {
    SCOPED_TRACE(command.program);
    auto result = run_osascript(command, kWaitLimit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "osascript nicht startbar: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace korvane::platform
