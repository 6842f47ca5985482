#include "platform/event_batch.hpp"

#include <gtest/gtest.h>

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
  MainLoopQueue queue{[this] { ++wakes; }};
  EventBatches batches{[this](const std::string& label, std::string events) {
    sent.push_back(label + " " + events);
  }};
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
  ASSERT_EQ(sent.size(), 1u);
  const json batch = json::parse(sent[0].substr(sent[0].find(' ') + 1));
  ASSERT_EQ(batch.size(), 1000u);
  // Each thread's events keep their order.
  std::vector<int> last(4, -1);
  for (const auto& pair : batch) {
    const int n = pair[1]["n"].get<int>();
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
