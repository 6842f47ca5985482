#include "platform/held_child.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using korvane::testing::eventually;
using korvane::testing::not_running;
using korvane::testing::ScopedTempDir;

// A tracked child, as every holder starts one: a shell that started a sleeper and waits for it.
// Its first output line is the sleeper's pid.
struct Started {
  Child child;
  int grandchild = 0;
};

Started start_tracked() {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "sleep 30 & echo $!; wait"};
  command.err = Stdio::Null;
  command.track_descendants = true;
  Started started{spawn(command).value()};
  auto out = started.child.take_output();
  started.grandchild = std::stoi(out->read_line().value_or("0"));
  return started;
}

ServerIdentity sh_identity() { return {"/bin/sh", {"-c", "sleep 30 & echo $!; wait"}}; }

TEST(HeldChild, AStopEndsTheHeldRunWithItsGrandchildrenAndRemovesItsRecord) {
  ScopedTempDir dir;
  const fs::path record = dir.path() / "server.pid";
  HeldChild slot;
  EXPECT_FALSE(slot.stop()) << "an empty slot has nothing to stop";

  auto first = start_tracked();
  const int first_pid = slot.hold(std::move(first.child), ServerRecord{record, sh_identity()});
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(slot.running());
  EXPECT_FALSE(slot.gone(first_pid));

  // Another child in its place: the first one is stopped, not let go.
  auto second = start_tracked();
  const int second_pid = slot.hold(std::move(second.child), ServerRecord{record, sh_identity()});
  EXPECT_TRUE(not_running(first_pid));
  EXPECT_TRUE(eventually([&] { return not_running(first.grandchild); }));
  EXPECT_TRUE(slot.gone(first_pid));

  EXPECT_TRUE(slot.stop());
  EXPECT_TRUE(not_running(second_pid));
  EXPECT_TRUE(eventually([&] { return not_running(second.grandchild); }));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(slot.holds());
  EXPECT_FALSE(slot.stop()) << "twice: nothing left";
}

TEST(HeldChild, AJobStartsOnlyWhileNothingIsHeldAndACancelFreesItsReader) {
  HeldChild slot;
  const auto failed = slot.start_alone([] () -> Result<Child> { return Error{"kaputt"}; }, "busy");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "kaputt");
  EXPECT_FALSE(slot.holds());

  int grandchild = 0;
  auto stop = slot.start_alone(
      [&]() -> Result<Child> {
        auto job = start_tracked();
        grandchild = job.grandchild;
        return std::move(job.child);
      },
      "busy");
  ASSERT_TRUE(stop.ok());
  EXPECT_FALSE((*stop)->raised());

  bool spawned_again = false;
  const auto refused = slot.start_alone(
      [&]() -> Result<Child> {
        spawned_again = true;
        return Error{"unreached"};
      },
      "busy");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "busy");
  EXPECT_FALSE(spawned_again);

  // A cancel kills the run, raises the stop and leaves the child for its reader to take out.
  slot.cancel();
  EXPECT_TRUE((*stop)->raised());
  slot.wait();
  EXPECT_TRUE(eventually([&] { return not_running(grandchild); }));
  EXPECT_TRUE(slot.holds());
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.start_alone([] () -> Result<Child> { return Error{"x"}; }, "busy").ok());

  auto taken = slot.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->wait().signal, SIGKILL);
  EXPECT_FALSE(slot.holds());
  slot.cancel();  // nothing held: nothing happens
}

// What the exit does with a child no stop reaches (a job, or a server whose owner was not asked):
// the run-tree kill ends it and all it started; its record stays for the next start.
TEST(HeldChild, AChildNoStopReachesEndsWithTheTrackedRunsAndLeavesItsRecord) {
  ScopedTempDir dir;
  const fs::path record = dir.path() / "server.pid";
  HeldChild slot;
  auto started = start_tracked();
  const int pid = slot.hold(std::move(started.child), ServerRecord{record, sh_identity()});

  kill_tracked_runs();
  EXPECT_TRUE(eventually([&] { return !slot.running(); }));
  EXPECT_TRUE(eventually([&] { return not_running(started.grandchild); }));
  EXPECT_TRUE(slot.gone(pid));
  EXPECT_TRUE(fs::exists(record));

  // Taken out without a stop (a crash), the record stays as well.
  auto next = start_tracked();
  slot.hold(std::move(next.child), ServerRecord{record, sh_identity()});
  auto taken = slot.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(stop_stale_server(record, sh_identity()));
  EXPECT_EQ(taken->wait().signal, SIGKILL);
}

}  // namespace
}  // namespace korvane::platform
