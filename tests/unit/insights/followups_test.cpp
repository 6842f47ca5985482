/*
 * Tests the store of follow-ups in one JSON file: reading it, listing what is open, reminding of
 * what is due and marking items done. The tests write the file themselves, call the functions on
 * it and then look at the answers, at the shell's notifications and at what is on disk. A reminder
 * check shows one notification at most and records it in the file, so the next check stays quiet.
 * Since other programs may write the same file, several tests compare it byte for byte.
 */
#include "insights/followups.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/date.hpp"
#include "insights_fixture.hpp"
#include "platform/atomic_file.hpp"

namespace korvane::insights {
namespace {

namespace fs = std::filesystem;

// Follows a number: with more than one item the notification gives the count, with a single one
// its text.
const std::string kMany = " offene Punkte sind faellig — Details in der Uebersicht";
const char* kTitle = "Korvane: faelliger Punkt";

class FollowupsTest : public testing::InsightsTest {
 protected:
  fs::path file() { return data_dir() / "followups.json"; }
  void store(const std::string& bytes) { write(file(), bytes); }
  void store_items(const json& items) { store(json{{"version", 1}, {"items", items}}.dump()); }
  std::vector<std::string> list_ids() {
    std::vector<std::string> ids;
    for (const auto& item : followups_list()) ids.push_back(item["id"]);
    return ids;
  }
  json stored() {
    auto parsed = parse_json(read(file()));
    return parsed ? *parsed : json();
  }
};

TEST_F(FollowupsTest, WithoutAFileNothingIsListedRemindedOrCreated) {
  EXPECT_EQ(dump_compact(followups_list()), "[]");
  auto done = mark_followup_done("x");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Erinnerung nicht gefunden");
  notify_due_followups_on(shell_, "2025-03-10");
  EXPECT_TRUE(shell_.notifications.empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(FollowupsTest, AnInvalidFileIsAnEmptyStoreAndStaysByteForByte) {
  // This item is open and due on any day, so a reader that rescued part of a broken file would
  // list it or remind of it.
  const std::string due = R"({"id":"a","due":"","text":"t"})";
  struct Row {
    const char* name;
    std::string bytes;
  };
  // One bad value voids the whole store, even beside a sound item. 4294967296 is 2^32, the first
  // value that 32 bits cannot hold. An item array has eight places, so the ninth value in its row
  // is one too many.
  const Row rows[] = {
      {"syntax error", R"({"items":[)" + due},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"items":[)" + due + "]}"},
      {"repeated key in an item", R"({"items":[{"id":"a","due":"","due":""}]})"},
      {"repeated key in the store", R"({"items":[)" + due + R"(],"items":[]})"},
      {"null text", R"({"items":[{"id":"a","due":"","text":null}]})"},
      {"null notified", R"({"items":[{"id":"a","due":"","notified":null}]})"},
      {"wrong type", R"({"items":[{"id":"a","due":20250310}]})"},
      {"item without id", R"({"items":[)" + due + R"(,{"due":""}]})"},
      {"negative version", R"({"version":-1,"items":[)" + due + "]}"},
      {"fractional version", R"({"version":1.5,"items":[)" + due + "]}"},
      {"version above 32 bits", R"({"version":4294967296,"items":[)" + due + "]}"},
      {"items not an array", R"({"items":{"a":1}})"},
      {"surplus item value", R"({"items":[["a","","","t","","","open",false,1]]})"},
      {"empty item array", R"({"items":[[]]})"},
      {"empty file", ""},
      {"invalid UTF-8", "{\"items\":[{\"id\":\"\xff\",\"due\":\"\"}]}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store(row.bytes);
    EXPECT_EQ(dump_compact(followups_list()), "[]");
    EXPECT_TRUE(open_followups().empty());
    EXPECT_EQ(mark_followup_done("a").error(), "Erinnerung nicht gefunden");
    // Called twice, to show that the first check has not replaced the file with one that can be
    // read.
    notify_due_followups_on(shell_, "2025-03-10");
    notify_due_followups_on(shell_, "2025-03-10");
    EXPECT_TRUE(shell_.notifications.empty());
    EXPECT_EQ(read(file()), row.bytes);
    EXPECT_FALSE(fs::exists(data_dir() / "followups.json.invalid"));
  }
}

TEST_F(FollowupsTest, DueMeansOpenNotNotifiedAndNotAfterTodayInByteOrder) {
  struct Row {
    const char* name;
    json item;
    bool due;
  };
  // Dates are compared as text. In `2025-3-9` the sixth byte `3` is above the `0` of `2025-03-10`,
  // so it counts as later; the same day with a time is longer than today's text and so later too.
  // A missing or empty date sorts before every day and is due. A status that is given must be
  // exactly `open`.
  const Row rows[] = {
      {"today", {{"due", "2025-03-10"}}, true},
      {"yesterday", {{"due", "2025-03-09"}}, true},
      {"empty due", {{"due", ""}}, true},
      {"no due", json::object(), true},
      {"tomorrow", {{"due", "2025-03-11"}}, false},
      {"unpadded month", {{"due", "2025-3-9"}}, false},
      {"today with a time", {{"due", "2025-03-10T08:00"}}, false},
      {"already notified", {{"due", "2025-03-01"}, {"notified", true}}, false},
      {"done", {{"due", "2025-03-01"}, {"status", "done"}}, false},
      {"Open in other case", {{"due", "2025-03-01"}, {"status", "Open"}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json item = row.item;
    item["id"] = "x";
    item["text"] = "Anna anrufen";
    store_items(json::array({item}));
    shell_.notifications.clear();
    notify_due_followups_on(shell_, "2025-03-10");
    if (row.due) {
      ASSERT_EQ(shell_.notifications.size(), 1u);
      EXPECT_EQ(shell_.notifications[0], std::make_pair(std::string(kTitle), std::string("Anna anrufen")));
      EXPECT_EQ(stored()["items"][0]["notified"], true);
    } else {
      EXPECT_TRUE(shell_.notifications.empty());
    }
  }
  // From the next day on, a due date with a time is due.
  store_items(json::array({{{"id", "x"}, {"due", "2025-03-10T08:00"}, {"text", "t"}}}));
  notify_due_followups_on(shell_, "2025-03-11");
  EXPECT_EQ(stored()["items"][0]["notified"], true);
}

TEST_F(FollowupsTest, OneNotificationPerCheckAndEverySharedIdIsMarked) {
  struct Row {
    const char* name;
    json items;
    std::optional<std::string> body;
    std::vector<bool> notified;
  };
  // In the last row only the first `s` is due, but marking goes by id and takes the done one
  // along, so the text counts 2. A single due item with an empty text still gives a notification.
  const Row rows[] = {
      {"none due", json::array({{{"id", "a"}, {"due", "2025-04-01"}, {"text", "A"}}}), std::nullopt, {false}},
      {"one", json::array({{{"id", "a"}, {"due", "2025-03-01"}, {"text", "A"}}, {{"id", "b"}, {"due", "2025-04-01"}}}),
       "A", {true, false}},
      {"one with empty text", json::array({{{"id", "a"}, {"due", ""}}}), "", {true}},
      {"three", json::array({{{"id", "a"}, {"due", "2025-03-01"}}, {{"id", "b"}, {"due", ""}}, {{"id", "c"}, {"due", "2025-03-10"}}}),
       "3" + kMany, {true, true, true}},
      {"shared id, one done",
       json::array({{{"id", "s"}, {"due", "2025-03-01"}, {"text", "A"}}, {{"id", "s"}, {"status", "done"}, {"text", "B"}}}),
       "2" + kMany, {true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store_items(row.items);
    shell_.notifications.clear();
    notify_due_followups_on(shell_, "2025-03-10");
    if (row.body) {
      ASSERT_EQ(shell_.notifications.size(), 1u);
      EXPECT_EQ(shell_.notifications[0].first, kTitle);
      EXPECT_EQ(shell_.notifications[0].second, *row.body);
    } else {
      EXPECT_TRUE(shell_.notifications.empty());
    }
    const json items = stored()["items"];
    for (std::size_t i = 0; i < row.notified.size(); ++i) {
      // The items are stored without `notified`, and a key that is still missing reads as false.
      EXPECT_EQ(items[i].value("notified", false), row.notified[i]) << i;
    }
    // A second check the same day has nothing left to remind of.
    shell_.notifications.clear();
    notify_due_followups_on(shell_, "2025-03-10");
    EXPECT_TRUE(shell_.notifications.empty());
  }
}

TEST_F(FollowupsTest, WithoutATenByteDateNothingIsReminded) {
  store_items(json::array({{{"id", "a"}, {"due", ""}, {"text", "A"}}}));
  const std::string before = read(file());
  // No date, nine bytes and eleven bytes. The item's empty date would be due on any day, so only
  // the refused date keeps the check quiet.
  for (const std::optional<std::string>& today : {std::optional<std::string>(), std::optional<std::string>("2025-3-10"),
                                                  std::optional<std::string>("10000-01-01")}) {
    notify_due_followups_on(shell_, today);
  }
  {
    // The date routine gives an 11-byte text in the year 10000.
    platform::ScopedDateOverride date(253402300800, "UTC");
    notify_due_followups(shell_);
  }
  EXPECT_TRUE(shell_.notifications.empty());
  EXPECT_EQ(read(file()), before);
  // The same item is reminded of once the date has ten bytes, which shows that the store was
  // readable all along.
  platform::ScopedDateOverride date(1741600800, "UTC");  // 2025-03-10
  notify_due_followups(shell_);
  EXPECT_EQ(shell_.notifications.size(), 1u);
}

TEST_F(FollowupsTest, TheOpenListIsSortedByDueAndKeepsFileOrderOtherwise) {
  store_items(json::array({{{"id", "m"}, {"due", "2025-05-01"}},
                           {{"id", "e"}, {"due", ""}},
                           {{"id", "d"}, {"due", "2025-04-01"}, {"status", "done"}},
                           {{"id", "a1"}, {"due", "2025-04-01"}, {"notified", true}},
                           {{"id", "a2"}, {"due", "2025-04-01"}},
                           {{"id", "O"}, {"due", ""}, {"status", "Open"}}}));
  // Empty dates come first, and `a1` stays before `a2` as in the file. A notified item remains on
  // the list; `d` is done and `O` has the status `Open`, so both are left out.
  EXPECT_EQ(list_ids(), (std::vector<std::string>{"e", "a1", "a2", "m"}));
  EXPECT_EQ(dump_compact(followups_list()[1]),
            R"({"id":"a1","slug":"","title":"","text":"","due":"2025-04-01","created":"","status":"open","notified":true})");
}

TEST_F(FollowupsTest, DoneMarksEverySharedIdAndKeepsWhatOtherProgramsWrote) {
  store(R"({"owner":"notizen-app","items":[
    {"zz":1,"id":"s","due":"2025-03-01","aa":{"k":[1,2]}},
    {"id":"t","title":"Zwei","status":"open","notified":false,"slug":"zwei","text":"x","due":"","created":"2025-02-01"},
    {"id":"s","status":"done"}
  ],"version":7})");
  ::chmod(file().c_str(), 0640);
  ASSERT_TRUE(mark_followup_done("s").ok());
  // The whole file is rewritten: `version` and `items` lead, the known item keys come in a fixed
  // order with defaults filled in, and foreign keys follow in the order they had, `zz` before
  // `aa`. Both `s` items are done, and the nested value survives. There is no line end after the
  // last brace.
  EXPECT_EQ(read(file()), R"({
  "version": 7,
  "items": [
    {
      "id": "s",
      "slug": "",
      "title": "",
      "text": "",
      "due": "2025-03-01",
      "created": "",
      "status": "done",
      "notified": false,
      "zz": 1,
      "aa": {
        "k": [
          1,
          2
        ]
      }
    },
    {
      "id": "t",
      "slug": "zwei",
      "title": "Zwei",
      "text": "x",
      "due": "",
      "created": "2025-02-01",
      "status": "open",
      "notified": false
    },
    {
      "id": "s",
      "slug": "",
      "title": "",
      "text": "",
      "due": "",
      "created": "",
      "status": "done",
      "notified": false
    }
  ],
  "owner": "notizen-app"
})");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mode set before the call survives the rewrite, so a group that could read the file still
  // can.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // Done again still counts as found.
  ASSERT_TRUE(mark_followup_done("s").ok());
  EXPECT_EQ(mark_followup_done("S").error(), "Erinnerung nicht gefunden");
  EXPECT_EQ(list_ids(), (std::vector<std::string>{"t"}));
}

TEST_F(FollowupsTest, TheArrayFormsReadLikeObjects) {
  // The outer array gives version and items by place, and an item array gives id, slug, title,
  // text and due; places left out take defaults. `b` has no date and therefore sorts before `a`.
  store(R"([3,[["a","sl","Ti","Te","2025-01-01"],{"id":"b"}]])");
  const auto open = open_followups();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].id, "b");
  EXPECT_EQ(open[1].title, "Ti");
  EXPECT_EQ(open[1].status, "open");
  ASSERT_TRUE(mark_followup_done("b").ok());
  // After the write the store is in object form, so lookups by key work.
  EXPECT_EQ(stored()["version"], 3);
  EXPECT_EQ(stored()["items"][0]["slug"], "sl");
}

bool refuse_content(const fs::path&) { return false; }

TEST_F(FollowupsTest, DoneAnswersTheWriteError) {
  store_items(json::array({{{"id", "a"}, {"due", ""}}}));
  const std::string before = read(file());
  platform::set_before_content_hook_for_tests(refuse_content);
  auto done = mark_followup_done("a");
  // Reset before the ASSERT that follows, which leaves the test on failure and would keep the hook
  // in place for later writes.
  platform::set_before_content_hook_for_tests(nullptr);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "write interrupted before content");
  EXPECT_EQ(read(file()), before);
  EXPECT_EQ(list_ids(), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace korvane::insights
