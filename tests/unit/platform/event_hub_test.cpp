/*
 * Checks how the hub delivers or holds events addressed to a window and a name, with a callback
 * that records arrivals in place of a real page. An event goes straight to the callback while its
 * window has a listener for that name; otherwise it is held and released, oldest first, when such
 * a listener is added. Later tests build hubs with small limits, by size per name and by total
 * size, to see which held events survive. A window must be added before an event is sent to it, or
 * nothing is held for it.
 */
#include "platform/event_hub.hpp"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

class EventHubTest : public ::testing::Test {
 protected:
  // Deliveries as "window:event:payload".
  std::vector<std::string> delivered;
  // The limit of 3 held events per window and name is low enough for a short loop to overflow. The
  // callback appends to delivered, which is declared first so that it exists before the hub and
  // outlives it.
  EventHub hub{[this](const std::string& label, const std::string& event, const json& payload) {
                 delivered.push_back(label + ":" + event + ":" + payload.dump());
               },
               3};

  void SetUp() override {
    hub.add_window("main");
    hub.add_window("overlay");
  }
};

TEST_F(EventHubTest, EventsWaitPerWindowAndNameUntilThePageListens) {
  // emit leaves a copy for both windows, while emit_to leaves one for overlay alone.
  hub.emit("files-received", json::object());
  hub.emit_to("overlay", "deep-link-ask", {{"question", "a"}});
  hub.emit_to("overlay", "deep-link-ask", {{"question", "b"}});
  EXPECT_TRUE(delivered.empty());

  hub.listen("overlay", "deep-link-ask", 1);
  EXPECT_EQ(delivered, (std::vector<std::string>{R"(overlay:deep-link-ask:{"question":"a"})",
                                                 R"(overlay:deep-link-ask:{"question":"b"})"}));
  delivered.clear();

  // A listener of another name releases nothing else; main still holds its own copy.
  hub.listen("overlay", "files-received", 2);
  hub.listen("main", "files-received", 3);
  EXPECT_EQ(delivered, (std::vector<std::string>{"overlay:files-received:{}", "main:files-received:{}"}));
  delivered.clear();

  // The listener added as id 1 is still registered, so this event passes straight through instead
  // of being held.
  hub.emit_to("overlay", "deep-link-ask", {{"question", "c"}});
  EXPECT_EQ(delivered, (std::vector<std::string>{R"(overlay:deep-link-ask:{"question":"c"})"}));
}

TEST_F(EventHubTest, HeldEventsAreHandedOverOnce) {
  hub.emit("engine-event", 1);
  hub.listen("main", "engine-event", 1);
  // The first listen already emptied what main held, so a second listener of the same name gets no
  // replay. The copy for overlay stays held, as nothing listens there.
  hub.listen("main", "engine-event", 2);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:engine-event:1"}));
}

TEST_F(EventHubTest, WithoutListenersEventsAreHeldAgain) {
  hub.listen("main", "engine-event", 1);
  hub.listen("main", "engine-event", 2);
  // Listener 2 still covers the name, so event 1 arrives at once. After id 2 is gone as well,
  // event 2 has to wait until listener 3 takes it.
  hub.unlisten("main", 1);
  hub.emit_to("main", "engine-event", 1);
  hub.unlisten("main", 2);
  hub.emit_to("main", "engine-event", 2);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:engine-event:1"}));
  hub.listen("main", "engine-event", 3);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:engine-event:1", "main:engine-event:2"}));
}

TEST_F(EventHubTest, ANewDocumentListensToNothingButKeepsWhatIsHeld) {
  hub.emit_to("main", "meeting-prefill", 1);
  hub.listen("main", "engine-event", 1);
  // The reset forgets main's listeners but not its held events: meeting-prefill 1 survives, and
  // engine-event 2 is held because listener 1 no longer counts.
  hub.page_reset("main");
  hub.emit_to("main", "engine-event", 2);
  EXPECT_TRUE(delivered.empty());
  hub.listen("main", "meeting-prefill", 9);
  hub.listen("main", "engine-event", 10);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:meeting-prefill:1", "main:engine-event:2"}));
}

TEST_F(EventHubTest, OnlyTheNewestEventsOfANameAreKept) {
  // With a limit of 3, event 4 pushes out 1 and event 5 pushes out 2, which leaves 3, 4 and 5 in
  // their order.
  for (int i = 1; i <= 5; ++i) hub.emit_to("main", "engine-event", i);
  hub.listen("main", "engine-event", 1);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:engine-event:3", "main:engine-event:4",
                                                 "main:engine-event:5"}));
}

// A hidden window that never listens must not keep a flood of large events.
TEST(EventHub, HeldEventsAreBoundedByTheirSizeToo) {
  std::vector<std::size_t> sizes;
  // Records the bare string length, so 1000 here stands for 1002 bytes of JSON text with its
  // quotes. get_ref throws if a payload is not a string.
  EventHub hub([&](const std::string&, const std::string&, const json& payload) {
                 sizes.push_back(payload.get_ref<const std::string&>().size());
               },
               256, 3000);
  hub.add_window("overlay");
  for (int i = 0; i < 10; ++i) hub.emit("engine-event", std::string(1000, 'x'));
  hub.emit("engine-event", std::string(5000, 'y'));  // alone over the bound: still the newest
  hub.listen("overlay", "engine-event", 1);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5000}));

  sizes.clear();
  // With the listener still in place the next events would be delivered directly and the bound
  // would not be tested.
  hub.unlisten("overlay", 1);
  for (int i = 0; i < 10; ++i) hub.emit("engine-event", std::string(1000, 'x'));
  hub.listen("overlay", "engine-event", 2);
  // Two payloads take 2004 of the 3000 bytes; a third would make 3006.
  EXPECT_EQ(sizes.size(), 2u) << "as many of the newest as fit in their JSON text";
}

// Many names, each far under its own bound, must not add up: the hub's total drops the oldest
// held events, whatever window and name hold them.
TEST(EventHub, HeldEventsAreBoundedInTotalAcrossNamesAndWindows) {
  std::vector<std::string> delivered;
  constexpr std::size_t kEach = 1000;
  // What one held event counts towards the total: the payload's JSON text (1000 characters and two
  // quotes), the name and a fixed overhead. The limit of 5 * cost then fits exactly five events.
  const std::size_t cost = kEach + 2 + std::string("name-00").size() + EventHub::kHeldOverhead;
  EventHub hub([&](const std::string& label, const std::string& event, const json&) {
                 delivered.push_back(label + ":" + event);
               },
               256, 16 * 1024 * 1024, 5 * cost);
  hub.add_window("main");
  hub.add_window("overlay");
  // Padding to two digits gives each name the same length, so that the events all cost the same.
  const auto name = [](int i) { return "name-" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  // Odd numbers go to overlay and even ones to main, so the five survivors, 25 to 29, are spread
  // over both windows. This shows that the total is shared and drops by age, not by window.
  for (int i = 0; i < 30; ++i) hub.emit_to(i % 2 ? "overlay" : "main", name(i), std::string(kEach, 'x'));

  for (int i = 0; i < 30; ++i) {
    hub.listen("main", name(i), 2 * i);
    hub.listen("overlay", name(i), 2 * i + 1);
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{"overlay:name-25", "main:name-26", "overlay:name-27",
                                                 "main:name-28", "overlay:name-29"}));

  // What was handed over or dropped no longer counts: the hub holds as much again.
  delivered.clear();
  // A fresh hub with the same total, filled to the brim in each round. If events already handed
  // over still counted, later rounds would have less room and deliver fewer than five.
  EventHub again([&](const std::string& label, const std::string& event, const json&) {
                   delivered.push_back(label + ":" + event);
                 },
                 256, 16 * 1024 * 1024, 5 * cost);
  again.add_window("main");
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5; ++i) again.emit_to("main", name(i), std::string(kEach, 'x'));
    for (int i = 0; i < 5; ++i) again.listen("main", name(i), 1);
    for (int i = 0; i < 5; ++i) again.unlisten("main", 1);
    // delivered is not cleared between rounds, so it must grow to 5, 10 and then 15.
    EXPECT_EQ(delivered.size(), 5u * (round + 1)) << "round " << round;
  }
}

// One emit over the whole total still reaches every window that holds it once they listen;
// a window that closes gives its share back.
TEST(EventHub, TheNewestEmitStaysInEveryWindowAndAClosedWindowGivesItsShareBack) {
  std::vector<std::string> delivered;
  EventHub hub([&](const std::string& label, const std::string& event, const json&) {
                 delivered.push_back(label + ":" + event);
               },
               256, 16 * 1024 * 1024, 3000);
  for (const char* label : {"main", "overlay", "quicknote"}) hub.add_window(label);
  hub.emit_to("main", "old", std::string(1000, 'x'));
  // One copy of this payload already exceeds the total of 3000, and three windows hold it. The
  // older event is dropped, but the newest emit is kept in all of them.
  hub.emit("big", std::string(5000, 'y'));
  hub.listen("main", "old", 1);
  EXPECT_TRUE(delivered.empty()) << "the older event went first";
  hub.listen("main", "big", 2);
  hub.listen("overlay", "big", 3);
  hub.listen("quicknote", "big", 4);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:big", "overlay:big", "quicknote:big"}));

  delivered.clear();
  // overlay listens to "big" but not to "gone", so this event is held and uses up about 2000 of
  // the 3000 bytes. Removing the window must release that share before "kept" needs as much again.
  hub.emit_to("overlay", "gone", std::string(2000, 'x'));
  hub.remove_window("overlay");
  hub.emit_to("main", "kept", std::string(2000, 'x'));
  hub.listen("main", "kept", 5);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:kept"}));
}

TEST_F(EventHubTest, TransientEventsAndMissingWindowsGetNothingHeld) {
  // Nobody listens for drag-enter yet, so this delivery mode discards the event. The same call
  // after the listen below does arrive, with its null payload written as "null".
  hub.emit_to("main", "drag-enter", nullptr, Delivery::DropUnlessListened);
  // quicknote is not a window at this point. Adding it later must not bring the event back.
  hub.emit_to("quicknote", "files-received", json::object());
  hub.listen("main", "drag-enter", 1);
  hub.add_window("quicknote");
  hub.listen("quicknote", "files-received", 1);
  EXPECT_TRUE(delivered.empty());
  hub.emit_to("main", "drag-enter", nullptr, Delivery::DropUnlessListened);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main:drag-enter:null"}));
}

TEST_F(EventHubTest, AClosedWindowTakesItsHeldEventsAlong) {
  hub.emit_to("overlay", "deep-link-ask", {{"question", "old"}});
  hub.remove_window("overlay");
  EXPECT_FALSE(hub.has_window("overlay"));
  // The label is reused, but the new window starts with nothing held from the old one.
  hub.add_window("overlay");
  hub.listen("overlay", "deep-link-ask", 1);
  EXPECT_TRUE(delivered.empty());
}

}  // namespace
}  // namespace korvane::platform
