/*
 * Checks the claim, store, cancel and release protocol that lets one run at a time hold engine
 * processes. A successful claim yields an id, which store, active and release then take, so a
 * cancelled run can be told from the one that follows it. Cancel takes no id and kills the engines
 * stored at that moment. Real child processes are used where the kill matters, and empty handles
 * where only the bookkeeping does.
 */
#include "brain/slots.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace korvane::brain {
namespace {

// A child that runs until it is killed.
platform::Child hanging_child() {
  platform::Command command;
  command.program = korvane::testing::python3();
  // The endless loop means the child never exits by itself, so a wait() that returns shows that
  // something ended it.
  command.args = {"-c", "import time\nwhile True: time.sleep(3600)"};
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  auto child = platform::spawn(command);
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(child).value();
}

TEST(ThinkSlot, ARunOwnsTheSlotUntilItIsReleasedOrCancelled) {
  ThinkSlot slot;
  EXPECT_FALSE(slot.cancel()) << "nothing to cancel";
  const auto first = slot.claim();
  ASSERT_TRUE(first);
  EXPECT_FALSE(slot.claim()) << "busy while the first run holds it";
  EXPECT_TRUE(slot.busy());
  EXPECT_FALSE(slot.engine_running()) << "claimed, engine still starting";

  EXPECT_TRUE(slot.cancel());
  EXPECT_FALSE(slot.busy());
  EXPECT_FALSE(slot.store(*first, {})) << "a cancelled run cannot store its engine";
  EXPECT_FALSE(slot.release(*first)) << "a cancelled run learns it was cancelled";

  const auto second = slot.claim();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(slot.release(*first)) << "the old run never frees the new run's slot";
  EXPECT_TRUE(slot.busy());
  EXPECT_TRUE(slot.release(*second));
  EXPECT_FALSE(slot.busy());
}

TEST(ThinkSlot, CancelKillsTheStoredEngine) {
  ThinkSlot slot;
  auto child = hanging_child();
  const auto run = slot.claim();
  ASSERT_TRUE(run && slot.store(*run, child.handle()));
  EXPECT_TRUE(slot.engine_running());
  EXPECT_TRUE(slot.cancel());
  // Signal 9 is SIGKILL, so the engine gets no chance to delay or ignore the cancel.
  EXPECT_EQ(child.wait().signal, 9);
}

TEST(ThinkSlot, OfManyQuestionsStartedTogetherOneGetsTheSlot) {
  // A race may stay hidden in a single round, so the contest is repeated on a fresh slot.
  for (int round = 0; round < 50; ++round) {
    ThinkSlot slot;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        // No thread releases, so a second winner could only mean that two claims succeeded on one
        // slot.
        if (slot.claim()) ++winners;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners, 1);
  }
}

TEST(FederatedSlot, ARunTakesBackOnlyTheEnginesStillInTheSlot) {
  FederatedSlot slot;
  const auto run = slot.claim();
  ASSERT_TRUE(run);
  EXPECT_FALSE(slot.claim());
  EXPECT_TRUE(slot.store(*run, 0, {}));
  EXPECT_TRUE(slot.store(*run, 2, {}));
  EXPECT_EQ(slot.engines_running(), 2u);
  // Release hands back the indices still held, in ascending order; index 1 was never stored and is
  // left out.
  EXPECT_EQ(slot.release(*run), (std::vector<std::size_t>{0, 2}));
  EXPECT_FALSE(slot.busy());

  const auto cancelled = slot.claim();
  ASSERT_TRUE(cancelled);
  auto a = hanging_child(), b = hanging_child();
  ASSERT_TRUE(slot.store(*cancelled, 0, a.handle()));
  ASSERT_TRUE(slot.store(*cancelled, 1, b.handle()));
  EXPECT_TRUE(slot.cancel());
  EXPECT_EQ(a.wait().signal, 9);
  EXPECT_EQ(b.wait().signal, 9);
  EXPECT_FALSE(slot.active(*cancelled));
  EXPECT_FALSE(slot.store(*cancelled, 2, {}));

  const auto next = slot.claim();
  ASSERT_TRUE(next);
  EXPECT_TRUE(slot.release(*cancelled).empty()) << "the cancelled run takes nothing of the next";
  EXPECT_TRUE(slot.active(*next));
}

}  // namespace
}  // namespace korvane::brain
