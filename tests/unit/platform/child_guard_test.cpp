#include "platform/child_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/run_tree.hpp"

namespace korvane::platform {
namespace {

Child sleeper(bool marked) {
  Command command;
  command.program = "sleep";
  command.args = {"30"};
  command.out = Stdio::Null;
  command.err = Stdio::Null;
  command.track_descendants = marked;
  auto child = spawn(command);
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(*child);
}

// The guard ends what carries the instance's marks once its pipe ends, and nothing else.
TEST(ChildGuard, WhenThePipeEndsTheMarkedChildrenEndAndOthersRunOn) {
  Child marked = sleeper(true);
  Child unmarked = sleeper(false);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(run_child_guard(fds[0], run_mark_prefix()), 0);
  ::close(fds[0]);

  const ExitStatus ended = marked.wait();
  EXPECT_EQ(ended.signal, SIGKILL);
  EXPECT_FALSE(unmarked.try_wait().has_value()) << "a child without the mark runs on";
}

// Another instance's guard does not touch this instance's runs.
TEST(ChildGuard, AnotherPrefixLeavesTheRunsAlone) {
  Child marked = sleeper(true);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(run_child_guard(fds[0], "1-0000000000000000."), 0);
  ::close(fds[0]);
  EXPECT_FALSE(marked.try_wait().has_value());
}

#ifdef KORVANE_GUARD_PROGRAM
Child guard_program(std::vector<std::string> args) {
  Command command;
  command.program = KORVANE_GUARD_PROGRAM;
  command.args = std::move(args);
  command.in = Stdio::Pipe;
  command.out = Stdio::Null;
  command.err = Stdio::Pipe;
  auto child = spawn(command);
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(*child);
}

// The guard program as the running program starts it: its input ending is the program's end.
TEST(ChildGuard, TheGuardProgramEndsThisInstancesRunsWhenItsInputEnds) {
  Child marked = sleeper(true);
  Child unmarked = sleeper(false);
  Child guard = guard_program({run_mark_prefix()});
  EXPECT_FALSE(guard.try_wait().has_value()) << "the guard waits while its input is open";
  const RunOutput ended = guard.communicate();
  EXPECT_EQ(ended.status.code, 0) << ended.err;
  EXPECT_EQ(marked.wait().signal, SIGKILL);
  EXPECT_FALSE(unmarked.try_wait().has_value());
}

// Started by hand without its prefix (or an empty one, which would match every instance's
// marks), the guard refuses and kills nothing.
TEST(ChildGuard, TheGuardProgramRefusesArgumentsThatAreNotOnePrefix) {
  const std::vector<std::string> cases[] = {{}, {""}, {run_mark_prefix(), "more"}};
  Child marked = sleeper(true);
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const RunOutput ended = guard_program(args).communicate();
    EXPECT_EQ(ended.status.code, 2);
    EXPECT_NE(ended.err.find("usage: korvane-guard"), std::string::npos) << ended.err;
  }
  EXPECT_FALSE(marked.try_wait().has_value());
}
#endif

// A guard file that is not there, or a name that would be looked for on PATH, starts nothing.
TEST(ChildGuard, NoGuardStartsWithoutItsFile) {
  const std::filesystem::path cases[] = {"", "korvane-guard", "/nonexistent/korvane-guard"};
  for (const auto& guard : cases) {
    SCOPED_TRACE(guard);
    EXPECT_FALSE(start_child_guard(guard));
  }
}

}  // namespace
}  // namespace korvane::platform
