#include "platform/event_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_hub.hpp"

namespace korvane::platform {
namespace {

// The queue, the batches and the hub wired as the Shell wires them, with a main loop that runs
// the queue when asked to.
class EventBatchTest : public ::testing::Test {
 protected:
  int wakes = 0;
  std::vector<std::string> sent;  // "window events" and "answer N", in the order they reached pages
  EventBatches::Clock::time_point clock;  // moved on by hand
  MainLoopQueue queue{[this] { ++wakes; }};
  EventBatches batches{[this](const std::string& label, std::string events) {
                         sent.push_back(label + " " + events);
                       },
                       [this] { return clock; }};
  EventHub hub{batched_delivery(queue, batches)};

  void SetUp() override {
    hub.add_window("main");
    hub.add_window("quick");
  }
  void emit(const std::string& event, int n) {
    queue.post([this, event, n] { hub.emit(event, json{{"n", n}}); });
  }
  void answer(int n) {
    queue.post([this, n] {
      batches.flush();
      sent.push_back("answer " + std::to_string(n));
    });
  }
  // One wake-up of the main loop.
  void run() {
    queue.run();
    batches.flush();
  }
};

// The numbers of the events in each batch sent to `label`, one list per batch.
std::vector<std::vector<int>> batches_of(const std::vector<std::string>& sent, const std::string& label) {
  std::vector<std::vector<int>> out;
  for (const auto& line : sent) {
    if (!line.starts_with(label + " ")) continue;
    auto& numbers = out.emplace_back();
    for (const auto& pair : json::parse(line.substr(label.size() + 1))) numbers.push_back(pair[1]["n"].get<int>());
  }
  return out;
}

std::vector<int> numbers(int from, int to) {
  std::vector<int> out;
  for (int n = from; n < to; ++n) out.push_back(n);
  return out;
}

TEST_F(EventBatchTest, OneBatchPerWindowAndRunInOrderWithTheAnswers) {
  hub.listen("main", "engine-event", 1);
  hub.listen("quick", "engine-event", 2);
  emit("engine-event", 1);
  emit("engine-event", 2);
  queue.post([this] { hub.emit_to("quick", "engine-event", json{{"n", 3}}); });
  answer(1);
  emit("engine-event", 4);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(sent.empty());
  run();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(main [["engine-event",{"n":1}],["engine-event",{"n":2}]])",
                      R"(quick [["engine-event",{"n":1}],["engine-event",{"n":2}],["engine-event",{"n":3}]])",
                      "answer 1",
                      R"(main [["engine-event",{"n":4}]])",
                      R"(quick [["engine-event",{"n":4}]])",
                  }));

  // The next post after a run asks for the next wake-up; an empty run sends nothing.
  sent.clear();
  emit("engine-event", 5);
  emit("engine-event", 6);
  EXPECT_EQ(wakes, 2);
  run();
  run();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(main [["engine-event",{"n":5}],["engine-event",{"n":6}]])",
                      R"(quick [["engine-event",{"n":5}],["engine-event",{"n":6}]])",
                  }));
}

// A flood that fills one run goes out partway, in order, and an answer still follows the events
// made before it.
TEST_F(EventBatchTest, ALongRunSendsFullBatchesPartwayInOrder) {
  hub.listen("main", "engine-event", 1);
  const int many = static_cast<int>(EventBatches::kMaxEvents);
  for (int n = 0; n < many + 10; ++n) emit("engine-event", n);
  answer(1);
  for (int n = many + 10; n < 2 * many + 20; ++n) emit("engine-event", n);
  run();
  EXPECT_EQ(batches_of(sent, "main"),
            (std::vector<std::vector<int>>{numbers(0, many), numbers(many, many + 10),
                                           numbers(many + 10, 2 * many + 10),
                                           numbers(2 * many + 10, 2 * many + 20)}));
  const auto answered = std::find(sent.begin(), sent.end(), "answer 1");
  ASSERT_NE(answered, sent.end());
  EXPECT_EQ(answered - sent.begin(), 2);
}

// Events that come during a slow run wait at most the batch's time limit, not the whole run.
TEST_F(EventBatchTest, EventsThatWaitedTooLongGoOutBeforeTheRunEnds) {
  hub.listen("main", "engine-event", 1);
  hub.listen("quick", "engine-event", 2);
  emit("engine-event", 0);
  emit("engine-event", 1);
  queue.post([this] { clock += EventBatches::kMaxWait; });
  emit("engine-event", 2);
  emit("engine-event", 3);
  run();
  // Event 2, added for "main" first, found event 0 waiting a full limit: what both windows had
  // collected went then, the rest at the end of the run.
  EXPECT_EQ(batches_of(sent, "main"), (std::vector<std::vector<int>>{{0, 1, 2}, {3}}));
  EXPECT_EQ(batches_of(sent, "quick"), (std::vector<std::vector<int>>{{0, 1}, {2, 3}}));
}

TEST_F(EventBatchTest, AWindowThatListensLaterGetsWhatWaitedInOrder) {
  hub.listen("main", "engine-event", 1);
  emit("engine-event", 1);
  emit("engine-event", 2);
  run();
  ASSERT_EQ(sent, (std::vector<std::string>{R"(main [["engine-event",{"n":1}],["engine-event",{"n":2}]])"}));

  // The page of "quick" subscribes outside a run (a framework call): its held events ask for a
  // run and go in it, oldest first, ahead of what comes later.
  sent.clear();
  const int before = wakes;
  hub.listen("quick", "engine-event", 2);
  EXPECT_EQ(wakes, before + 1);
  emit("engine-event", 3);
  run();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(quick [["engine-event",{"n":1}],["engine-event",{"n":2}],["engine-event",{"n":3}]])",
                      R"(main [["engine-event",{"n":3}]])",
                  }));
}

TEST_F(EventBatchTest, TasksFromManyThreadsRunOnceEachAndAFailureStopsNoOther) {
  hub.listen("main", "engine-event", 1);
  queue.post([] { throw std::runtime_error("kaputt"); });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([this, t] {
      for (int i = 0; i < 250; ++i) emit("engine-event", t * 1000 + i);
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(wakes, 1);
  run();
  std::vector<int> received;
  for (const auto& batch : batches_of(sent, "main")) received.insert(received.end(), batch.begin(), batch.end());
  ASSERT_EQ(received.size(), 1000u);
  // Each thread's events keep their order.
  std::vector<int> last(4, -1);
  for (const int n : received) {
    EXPECT_GT(n % 1000, last[n / 1000]);
    last[n / 1000] = n % 1000;
  }
}

TEST(EventBatches, NamesThatAreNotUtf8AreDroppedAndPayloadsAreWrittenAsText) {
  std::vector<std::string> sent;
  EventBatches batches([&](const std::string& label, std::string events) {
    sent.push_back(label + " " + events);
  });
  batches.add("main", "bad\xff", json::object());
  batches.add("main", "ok", json{{"text", "caf\xc3\xa9 \xff"}});
  batches.flush();
  batches.flush();
  EXPECT_EQ(sent, (std::vector<std::string>{"main [[\"ok\",{\"text\":\"caf\xc3\xa9 \xef\xbf\xbd\"}]]"}));
}

}  // namespace
}  // namespace korvane::platform
