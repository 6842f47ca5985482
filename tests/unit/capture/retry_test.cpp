/*
 * Checks how a failed history entry is sent to the engine again and when it then leaves the
 * history. The tests write history.jsonl by hand, pass an entry's zero-based line number to
 * retry_push, wait for the session to end, and compare the engine's record, the events and the
 * history read back. An entry gives up its place once its retry has written an outcome, whether
 * good or bad. A retry that is refused, cannot start, is cancelled or dies leaves it in the list.
 * Because the history can still change after session_done, the checks on it first poll or wait for
 * the session readers to end.
 */
#include "capture/retry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "capture/history.hpp"
#include "capture/pipeline.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::kinds_of;
using testing::PushTest;
namespace fs = std::filesystem;

// Replaces the whole history, so the first line given has id 0, the next id 1, and so on. The
// folder is created here because the environment set-up only names it.
void write_history(const std::vector<std::string>& lines) {
  fs::create_directories(testing::push_paths().data);
  std::ofstream out(testing::push_paths().data / "history.jsonl", std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << "\n";
}

// Files in the private temporary folder (where payloads go).
std::vector<fs::path> private_temp_files() {
  std::vector<fs::path> found;
  // With the error code, a folder that cannot be opened gives an empty walk instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(testing::push_paths().tmp, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("retry-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(RetryPayload, EntryFileGoesIntoAnObjectOnly) {
  struct Row {
    const char* name;
    json entry;
    json expected;
  };
  // The payload is the entry's retry value. If that is an object, its file is overwritten with the
  // entry's own: "/tmp/x" becomes "/a.pdf", and the key is null when the entry names no file. A
  // retry value that is a text has no place for a file and passes through as it is.
  const Row rows[] = {
      {"object without file gains the entry's file", {{"file", "/a.pdf"}, {"retry", {{"slug", "s"}}}},
       {{"file", "/a.pdf"}, {"slug", "s"}}},
      {"the engine's own file is replaced", {{"file", "/a.pdf"}, {"retry", {{"file", "/tmp/x"}}}},
       {{"file", "/a.pdf"}}},
      {"no entry file gives null", {{"retry", {{"slug", "s"}}}}, {{"file", nullptr}, {"slug", "s"}}},
      {"text is handed on unchanged", {{"file", "/a.pdf"}, {"retry", "roh"}}, "roh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(retry_payload(row.entry), row.expected);
  }
}

TEST_F(PushTest, RetryRefusesWhatCannotBeSentAgain) {
  write_history({
      R"({"status":"ok","file":"/a","retry":{"slug":"s"}})",
      R"({"status":"failed","file":"/b","retry":null})",
      R"({"status":"failed","file":"/c"})",
      R"(["status","failed"])",
      R"({"status":"failed","retry":)",
      R"({"status":"FAILED","retry":{}})",
  });
  struct Row {
    std::uint64_t id;
    const char* error;
  };
  const Row rows[] = {
      {0, "Nur fehlgeschlagene Pushes koennen erneut gesendet werden"},
      {1, "retry_unavailable"},
      {2, "retry_unavailable"},
      {3, "Nur fehlgeschlagene Pushes koennen erneut gesendet werden"},
      {4, "Verlaufseintrag nicht gefunden"},
      {5, "Nur fehlgeschlagene Pushes koennen erneut gesendet werden"},
      {6, "Verlaufseintrag nicht gefunden"},
  };
  // The bytes are compared at the end, so a refusal that merely marked or rewrote a line would
  // show up as well.
  const std::string before = korvane::testing::read_file(history_path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const auto session = retry_push(app, row.id);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), row.error);
  }
  EXPECT_EQ(korvane::testing::read_file(history_path()), before);
  EXPECT_TRUE(private_temp_files().empty());
  EXPECT_TRUE(shell.engine_events().empty());
}

TEST_F(PushTest, RetryPushesTheFailedEntryAgainAndThenRemovesIt) {
  write_typed_settings();
  // The failed entry is id 1. Its "work" should choose the knowledge base and its .pdf name the
  // model, while the old "/tmp/alt" in the retry material should give way to the document's path.
  write_history({
      R"({"status":"ok","file":"/other"})",
      R"({"aborted":false,"error":"GBrain nicht erreichbar","file":"/docs/Bericht.pdf","gbrain":"work","name":"Bericht.pdf","retry":{"content":"Text","file":"/tmp/alt"},"status":"failed","ts":1})",
  });
  const auto session = retry_push(app, 1);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(shell.wait_for_done(*session));
  EXPECT_EQ(kinds_of(shell.session_events(*session)),
            (std::vector<std::string>{"session_started", "pushed", "session_done"}));

  // The record shows what the engine really received, which the events alone would not reveal.
  const json run = read_record(record);
  ASSERT_EQ(run["argv"].size(), 3u);
  EXPECT_EQ(run["argv"][0], "--app-events");
  EXPECT_EQ(run["argv"][1], "--repush");
  EXPECT_EQ(run["repush_payload"], (json{{"content", "Text"}, {"file", "/docs/Bericht.pdf"}}));
  EXPECT_FALSE(run["env"].contains("GBRAIN_NO_CONFIRM"));
  EXPECT_EQ(run["env"]["GBRAIN_URL"], "https://work.example/mcp");  // the entry's knowledge base
  EXPECT_EQ(run["env"]["GBRAIN_CLAUDE_MODEL"], "pdf-model");        // chosen for the entry's file

  // The entry leaves the list once the retry pushed it; the outcome is a new entry.
  EXPECT_TRUE(korvane::testing::eventually([] {
    // A removed entry can still be fetched by its id, now with its deleted mark set; read_history
    // leaves it out. The mark is polled for because session_done may arrive before it is written.
    const auto entry = read_history_entry(1);
    return entry && entry->value("deleted", false);
  }));
  const json list = read_history();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[0]["status"], "ok");
  EXPECT_EQ(list[0]["file"], "/docs/Bericht.pdf");
  EXPECT_EQ(list[0]["gbrain"], "work");
  EXPECT_EQ(list[1]["id"], 0);
  // The payload file is named in the engine's record, so its removal can be checked by path as
  // well as by the folder search below.
  EXPECT_FALSE(fs::exists(run["repush_path"].get<std::string>()));
  EXPECT_TRUE(private_temp_files().empty());
}

TEST_F(PushTest, ARetryThatFailsAgainTakesTheEntrysPlaceOneThatWritesNothingKeepsIt) {
  write_history({R"({"status":"failed","file":"/a.txt","gbrain":"","retry":{"attempt":1}})"});

  // Each failed retry replaces the entry it retried: the list never grows by them.
  use_engine("fail-repush", record);
  std::optional<std::uint64_t> failed;
  for (std::uint64_t id : {0u, 1u}) {
    SCOPED_TRACE(id);
    auto session = retry_push(app, id);
    ASSERT_TRUE(session) << session.error();
    failed = *session;
    ASSERT_TRUE(shell.wait_for_done(*session));
    // Once no reader is running, the new line and the mark on the old one are both in place, so
    // the history can be read without polling.
    EXPECT_TRUE(korvane::testing::eventually([] { return running_session_readers() == 0; }));
    const json list = read_history();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id + 1);
    EXPECT_EQ(list[0]["status"], "failed");
    EXPECT_EQ((*read_history_entry(id + 1))["retry"], (json{{"attempt", id + 2}}));  // the engine's new material
    EXPECT_TRUE(read_history_entry(id)->value("deleted", false));
  }

  // A retry that hangs until cancelled writes no line: no decisions reach it, and the entry stays.
  use_engine("", record, {{"KORVANE_FAKE_ENGINE", "hang"}});
  // Id 2 is the failed line left by the second round above.
  const auto hanging = retry_push(app, 2);
  ASSERT_TRUE(hanging) << hanging.error();
  EXPECT_NE(*hanging, *failed);
  // A retry's engine has no standard input to write to, so a decision for it is answered with an
  // error while the session is still running.
  EXPECT_EQ(confirm_decision(app, *hanging, DecisionValues{"push", {}, {}, {}, {}, {}, {}}).error(),
            "kein stdin am Kindprozess");
  cancel_session(app, *hanging);
  ASSERT_TRUE(shell.wait_for_done(*hanging));
  // The whole event is compared, so an additional field such as an error would fail the test. The
  // order of the keys does not matter in this type.
  EXPECT_EQ(shell.session_events(*hanging).back(),
            (json{{"aborted", true}, {"event", "session_done"}, {"session", *hanging}}));
  EXPECT_TRUE(korvane::testing::eventually([] { return running_session_readers() == 0; }));
  const json list = read_history();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_TRUE(private_temp_files().empty());
}

// The reader's own failure for an outcome it had to drop is the retry's line like any other.
TEST_F(PushTest, ARetryWhoseOutcomeIsLostTakesTheEntrysPlace) {
  write_history({R"({"status":"failed","file":"/a.txt","gbrain":"","retry":{"attempt":1}})"});
  use_engine("big-outcome:a.txt", record);
  const auto session = retry_push(app, 0);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(shell.wait_for_done(*session));
  EXPECT_TRUE(korvane::testing::eventually([] { return running_session_readers() == 0; }));
  const json list = read_history();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 1);
  EXPECT_EQ(list[0]["status"], "failed");
  // The new line carries the reader's error text, which shows that the entry was replaced without
  // a usable outcome from the engine.
  EXPECT_EQ((*read_history_entry(1))["error"], kLineTooLongError);
  EXPECT_TRUE(read_history_entry(0)->value("deleted", false));
}

// A retry whose engine announced the file and then was cancelled or died reported no outcome:
// the failed entry stays, with its text and its retry material, and can be sent again.
TEST_F(PushTest, ARetryCancelledOrDeadBeforeItsOutcomeKeepsTheEntry) {
  const std::string failed_entry =
      R"({"content":"Der Text","error":"GBrain nicht erreichbar","file":"/docs/a.txt","gbrain":"",)"
      R"("name":"a.txt","retry":{"content":"Der Text","slug":"seite-a"},"status":"failed","ts":1})";
  struct Row {
    const char* name;
    bool cancel;  // else the engine is killed from outside, as a crash
  };
  // Both ways of ending the engine come after it has announced the file, and in both the entry has
  // to survive.
  for (const Row& row : {Row{"cancelled", true}, Row{"the engine died", false}}) {
    SCOPED_TRACE(row.name);
    // Rewriting the history in each round gives the entry id 0 again and drops whatever the
    // previous round added.
    write_history({failed_entry});
    use_engine("hold:a.txt", record);
    const auto session = retry_push(app, 0);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(shell.wait_for_event(*session, "session_started"));
    if (row.cancel) {
      cancel_session(app, *session);
    } else {
      // The process id comes from the engine's record, so this relies on the record being written
      // before session_started is seen. SIGKILL cannot be caught, which leaves the engine no
      // chance to report an outcome.
      ASSERT_EQ(::kill(read_record(record)["pid"].get<int>(), SIGKILL), 0);
    }
    ASSERT_TRUE(shell.wait_for_done(*session));
    EXPECT_TRUE(korvane::testing::eventually([] { return running_session_readers() == 0; }));

    const auto entry = read_history_entry(0);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->value("deleted", false));
    EXPECT_EQ((*entry)["content"], "Der Text");
    EXPECT_EQ((*entry)["retry"], (json{{"content", "Der Text"}, {"slug", "seite-a"}}));
    const json list = read_history();
    // Looks the entry up by id, so the check does not depend on its position or on other lines in
    // the list.
    const auto listed = std::find_if(list.begin(), list.end(), [](const json& e) { return e["id"] == 0; });
    ASSERT_NE(listed, list.end()) << list.dump();
    EXPECT_EQ((*listed)["status"], "failed");
    EXPECT_TRUE(private_temp_files().empty());
  }
  // It can be sent again.
  use_engine("", record);
  // Uses the entry that survived the killed engine in the last round. Its material must still be
  // complete enough for a normal push.
  const auto again = retry_push(app, 0);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(shell.wait_for_done(*again));
  EXPECT_TRUE(korvane::testing::eventually([] {
    const auto entry = read_history_entry(0);
    return entry && entry->value("deleted", false);
  }));
}

TEST_F(PushTest, RetryOfAnEntryMarkedDeletedWorksTheSameWay) {
  write_typed_settings();
  // The mark hides an entry from the list but does not block a retry by id. Afterwards only the
  // new line, id 1, is listed.
  write_history({R"({"deleted":true,"status":"failed","file":"/a.txt","retry":{"k":1}})"});
  const auto session = retry_push(app, 0);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(shell.wait_for_done(*session));
  EXPECT_TRUE(korvane::testing::eventually([] { return running_session_readers() == 0; }));
  // No profile in the entry: the settings' default knowledge base.
  EXPECT_EQ(read_record(record)["env"]["GBRAIN_URL"], "https://default.example/mcp");
  const json list = read_history();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 1);
}

TEST_F(PushTest, RetryWhoseEngineCannotStartLeavesNoPayload) {
  write_history({R"({"status":"failed","file":"/a.txt","retry":{"k":1}})"});
  // This PATH takes the place of the fixture's, so the interpreter's bare name is not found and
  // the start itself fails.
  use_engine("", record, {{"PATH", "/nonexistent"}});
  const auto session = retry_push(app, 0);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "python3 konnte nicht gestartet werden: No such file or directory (os error 2)");
  EXPECT_TRUE(private_temp_files().empty());
  // A failed start is reported through the return value alone: no second line is added and the
  // entry can be retried later.
  EXPECT_EQ(read_history().size(), 1u);
}

}  // namespace
}  // namespace korvane::capture
