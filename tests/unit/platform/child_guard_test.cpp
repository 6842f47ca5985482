#include "platform/child_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace korvane::platform
