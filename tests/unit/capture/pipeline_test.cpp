/*
 * Checks push sessions end to end: a scripted engine runs as a real child process, and its events,
 * the decisions sent to it, the history lines and the notifications are compared with exact
 * expected values. A typical test picks the engine's behaviour with use_engine, creates files with
 * input, starts a session, answers previews through confirm_decision and waits for the session's
 * end before it reads results. That order matters, because events arrive while the session runs
 * and history is compared as a finished list. The engine writes its arguments, environment and
 * received decisions to a record file, which shows what really crossed the process boundary. The
 * first tests cover display names, session ids and the decision format without an engine.
 */
#include "capture/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <fstream>
#include <thread>

#include "base/utf8.hpp"
#include "capture/history.hpp"
#include "capture/voice_memo.hpp"
#include "platform/event_relay.hpp"
#include "platform/path_text.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::kinds_of;
using testing::process_gone;
using testing::PushTest;
namespace fs = std::filesystem;

// Stands in alphabetical order and is compared as a whole vector, so an added, dropped or renamed
// history field fails the manual session test. Fields without a value are still expected as keys,
// holding null.
const std::vector<std::string> kHistoryKeys = {"aborted", "chars", "content", "error", "file", "gbrain",
                                               "method", "name", "retry", "slug", "status", "ts"};

// A decision with the given values; the others absent.
struct Decision {
  // The setters below return the same object, so a decision reads as one chained expression. A
  // field that is not set stays absent, which differs from set but empty: an absent push type is
  // written as "note", an empty one as "".
  DecisionValues values;
  explicit Decision(std::string decision) { values.decision = std::move(decision); }
  Decision& context(std::string v) { values.context = std::move(v); return *this; }
  Decision& content(std::string v) { values.content = std::move(v); return *this; }
  Decision& push_type(std::string v) { values.push_type = std::move(v); return *this; }
  Decision& entity_name(std::string v) { values.entity_name = std::move(v); return *this; }
  Decision& priority(bool v) { values.priority = v; return *this; }
  Decision& gbrain_profile(std::string v) { values.gbrain_profile = std::move(v); return *this; }
  // Lets a Decision go straight into decision_line and confirm_decision. The reference points into
  // this object; a temporary built in the argument list lives until the full expression ends, so
  // it covers the call.
  operator const DecisionValues&() const { return values; }
};

// The written entry without its moment of writing.
json without_ts(const ordered_json& entry) {
  // Going through text turns the insertion-ordered entry into plain json, whose keys are sorted,
  // so it can be compared with json literals whatever order the fields were written in.
  json copy = json::parse(entry.dump());
  copy.erase("ts");
  return copy;
}

// The cases where a path has no usable last name matter here: "/" and "/home/.." come back whole,
// while a trailing slash or "." is passed over, so "a/./b/." gives "b". A backslash is an ordinary
// character of the name, and the byte e9, which is no UTF-8 by itself, becomes the replacement
// character.
TEST(DisplayName, FinalComponentOrTheWholePath) {
  struct Row {
    const char* path;
    const char* expected;
  };
  const Row rows[] = {
      {"/home/anna/Bericht.pdf", "Bericht.pdf"}, {"Notiz.txt", "Notiz.txt"},
      {"/home/anna/Ordner/", "Ordner"},           {"/", "/"},
      {"/home/..", "/home/.."},                   {"a/./b/.", "b"},
      {"", ""},                                   {"/tmp/back\\slash.md", "back\\slash.md"},
      {"/tmp/caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(display_name(row.path), row.expected);
  }
}

// Ids tell sessions apart in events, decisions and cancels, so two threads starting sessions at
// once must not get the same one.
TEST(Pipeline, SessionIdsStartAtOneAndNeverRepeat) {
  Pipeline pipeline;
  EXPECT_EQ(pipeline.take_session_id(), 1u);
  std::vector<std::uint64_t> ids(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t fills the slots from t * 1000 to t * 1000 + 999; thread 2 writes 2000 to 2999.
      // The slices do not overlap, so the vector needs no lock and the id counter is the one thing
      // the threads share.
      for (int i = 0; i < 1000; ++i) ids[t * 1000 + i] = pipeline.take_session_id();
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(ids.begin(), ids.end());
  // No equal neighbours after sorting means 4000 distinct ids. With the smallest 2 and the largest
  // 4001 that leaves room for exactly 4000 values, so no number was skipped either.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front(), 2u);
  EXPECT_EQ(ids.back(), 4001u);
}

// The expected strings fix the format byte for byte: no spaces, keys in alphabetical order, and a
// value for absent fields too. Escaped line breaks keep a decision on one line, which matters
// because the engine gets decisions as lines.
TEST(DecisionLine, CompactKeysInOrderWithDefaults) {
  struct Row {
    const char* name;
    Decision values;
    const char* expected;
  };
  // The second row separates absent from empty: push_type("") must not fall back to "note". The
  // third keeps the blanks around " skip " and both characters of the Windows line break.
  const Row rows[] = {
      {"only the decision", Decision("push"),
       R"({"content":"","context":"","decision":"push","entity_name":"","gbrain_profile":"","priority":false,"push_type":"note"})"},
      {"an empty push type stays empty, priority is a boolean",
       Decision("push").push_type("").priority(true),
       R"({"content":"","context":"","decision":"push","entity_name":"","gbrain_profile":"","priority":true,"push_type":""})"},
      {"line breaks are escaped, nothing is trimmed",
       Decision(" skip ").context("a\nb").content("Zeile 1\r\nZeile 2").entity_name("Anna \"A\"")
           .gbrain_profile("work"),
       R"({"content":"Zeile 1\r\nZeile 2","context":"a\nb","decision":" skip ","entity_name":"Anna \"A\"","gbrain_profile":"work","priority":false,"push_type":"note"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decision_line(row.values), row.expected);
  }
}

// The full manual path with three files: push as previewed, skip, and push with edited values. The
// same run is then checked from four sides: events, the engine's record, history and
// notifications.
TEST_F(PushTest, ManualSessionRelaysEventsAndWritesDecisionsAndOutcomes) {
  const std::string a = input("Bericht.pdf"), b = input("notiz.txt"), c = input("liste.md");
  const auto id = start_push_session(app, {a, b, c}, false, std::nullopt);
  // The message is evaluated when the assertion fails, so error() is not asked of a start that
  // succeeded.
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);  // the first id of a run

  // A decision names the session and not the file. Waiting for the preview of this very path ties
  // the next decision to it; without the wait it could be sent before the engine asks.
  ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", a));
  ASSERT_TRUE(confirm_decision(app, *id, Decision("push")));
  ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", b));
  ASSERT_TRUE(confirm_decision(app, *id, Decision("skip")));
  ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", c));
  // The edited content has 7 + 1 + 7 = 15 characters, the line break included. This number comes
  // back in the history line and in the notification.
  ASSERT_TRUE(confirm_decision(app, *id, Decision("push").context("Projekt").content("Zeile 1\nZeile 2")
                                          .push_type("meeting").entity_name("Anna").priority(true)
                                          .gbrain_profile("work")));
  ASSERT_TRUE(shell.wait_for_done(*id));

  const auto events = shell.session_events(*id);
  EXPECT_EQ(kinds_of(events),
            (std::vector<std::string>{"session_started", "preview_ready", "pushed", "preview_ready",
                                      "skipped", "preview_ready", "pushed", "session_done"}));
  // Equal counts show that no event went out under another session or without one.
  EXPECT_EQ(events.size(), shell.engine_events().size());
  EXPECT_EQ(events.front()["files"], json({a, b, c}));
  EXPECT_EQ(events.back(), (json{{"event", "session_done"}, {"session", *id}}));

  const json run = read_record(record);
  EXPECT_EQ(run["argv"], json({"--app-events", a, b, c}));
  // The engine is started in the folder of its own script, whatever the working directory of the
  // test is.
  EXPECT_EQ(run["cwd"], korvane::testing::engine_script().parent_path().string());
  // This variable marks an automatic run. It has to be absent here, not merely empty or "0", since
  // the automatic test expects it to be "1".
  EXPECT_FALSE(run["env"].contains("GBRAIN_NO_CONFIRM"));
  EXPECT_EQ(run["env"]["PYTHONUTF8"], "1");
  // The recorded decisions are raw lines, so the closing line break is part of the comparison. The
  // line break inside the third content stays escaped; sent raw, it would cut the decision in two.
  EXPECT_EQ(run["decisions"],
            json({R"({"content":"","context":"","decision":"push","entity_name":"","gbrain_profile":"","priority":false,"push_type":"note"})" "\n",
                  R"({"content":"","context":"","decision":"skip","entity_name":"","gbrain_profile":"","priority":false,"push_type":"note"})" "\n",
                  R"({"content":"Zeile 1\nZeile 2","context":"Projekt","decision":"push","entity_name":"Anna","gbrain_profile":"work","priority":true,"push_type":"meeting"})" "\n"}));

  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(testing::PushTest::keys_of(line), kHistoryKeys);
  // "Inhalt von " has 11 characters and "Bericht.pdf" another 11, hence 22. No profile was chosen,
  // so gbrain is an empty string, while error and retry are null.
  EXPECT_EQ(without_ts(lines[0]),
            (json{{"aborted", false}, {"chars", 22}, {"content", "Inhalt von Bericht.pdf"}, {"error", nullptr},
                  {"file", a}, {"gbrain", ""}, {"method", "text"}, {"name", "Bericht.pdf"}, {"retry", nullptr},
                  {"slug", "seite-bericht-pdf"}, {"status", "ok"}}));
  // A skip keeps the preview's contents.
  EXPECT_EQ(without_ts(lines[1]),
            (json{{"aborted", false}, {"chars", 20}, {"content", "Inhalt von notiz.txt"}, {"error", nullptr},
                  {"file", b}, {"gbrain", ""}, {"method", "text"}, {"name", "notiz.txt"}, {"retry", nullptr},
                  {"slug", "seite-notiz-txt"}, {"status", "skipped"}}));
  // The preview of liste.md would count 11 + 8 = 19 characters. Finding 15 shows that the content
  // of the decision replaced that of the preview.
  EXPECT_EQ(lines[2]["chars"], 15);
  // Two messages for three files: the skip makes no notification.
  EXPECT_EQ(shell.notification_bodies(),
            (std::vector<std::string>{"Korvane: ✓ Bericht.pdf ins Gbrain übertragen (22 Zeichen)",
                                      "Korvane: ✓ liste.md ins Gbrain übertragen (15 Zeichen)"}));

  // Closed: decisions find no session any more.
  EXPECT_EQ(confirm_decision(app, *id, Decision("push")).error(), "Session nicht (mehr) aktiv");
}

// With the automatic flag set, no decision is sent and the test confirms nothing; the session has
// to reach its end by itself.
TEST_F(PushTest, AutomaticSessionPushesWithoutAsking) {
  const std::string a = input("a.txt"), b = input("b.txt");
  const auto id = start_push_session(app, {a, b}, true, std::string("work"));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_done(*id));
  const json run = read_record(record);
  EXPECT_EQ(run["env"]["GBRAIN_NO_CONFIRM"], "1");
  // The key is missing altogether, so the engine read no decision at all, not even an empty one.
  EXPECT_FALSE(run.contains("decisions"));
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line["status"], "ok");
    EXPECT_EQ(line["gbrain"], "work");  // the session's profile reaches every line
  }
}

// The page picks a target brain for one push; its history line has to name it, or a later
// delete from the history would look for the page in the wrong brain.
TEST_F(PushTest, HistoryNamesTheBrainEachDecisionChose) {
  // c.txt is made to fail so that a failed line is checked for its brain as well.
  use_engine("fail:c.txt", record);
  const std::string a = input("a.txt"), b = input("b.txt"), c = input("c.txt"), d = input("d.txt"),
                    e = input("e.txt");
  const auto id = start_push_session(app, {a, b, c, d, e}, false, std::string("home"));
  ASSERT_TRUE(id) << id.error();
  struct Row {
    // Refers to the strings above, which outlive the rows; the decision beside it is held by
    // value.
    const std::string& file;
    Decision decision;
    const char* recorded;
  };
  // The session's own profile is "home". A decision overrides it for its one file, and blanks
  // around the name are cut: " work " is recorded as "work", while two blanks count as no choice
  // and give "home".
  const Row rows[] = {
      {a, Decision("push").gbrain_profile("work"), "work"},
      {b, Decision("push"), "home"},  // the choice before does not carry over
      {c, Decision("push").gbrain_profile(" work "), "work"},  // a failure was meant for it too
      {d, Decision("push").gbrain_profile("  "), "home"},
      {e, Decision("skip"), "home"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", row.file));
    ASSERT_TRUE(confirm_decision(app, *id, row.decision));
  }
  ASSERT_TRUE(shell.wait_for_done(*id));
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), std::size(rows));
  // The lines are matched by position, which also checks that history is written in the order the
  // files were decided.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(rows[i].file);
    EXPECT_EQ(lines[i]["file"], rows[i].file);
    EXPECT_EQ(lines[i]["gbrain"], std::string(rows[i].recorded));
  }
}

// The session is cancelled while the engine waits for the decision on its first file. The engine
// and the helper it started must both be gone, and the second file, which never got a preview,
// must still appear in the history.
TEST_F(PushTest, CancelMidPreviewEndsTheEngineAndItsChildren) {
  use_engine("spawn-helper", record);
  const std::string a = input("a.pdf"), b = input("b.pdf");
  const auto id = start_push_session(app, {a, b}, false, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", a));
  // The record is read while the engine still runs, because the process ids are needed after it
  // has ended.
  const json running = read_record(record);
  ASSERT_TRUE(running.contains("helper_pid"));

  cancel_session(app, 987654);  // no such session: nothing happens
  {
    // The session table is shared with the session's threads, so its size is read under its lock.
    // The block ends before the real cancel, so the lock is not held across that call.
    std::lock_guard guard(state.capture.pipeline.sessions_lock);
    EXPECT_EQ(state.capture.pipeline.sessions.size(), 1u);
  }
  cancel_session(app, *id);
  ASSERT_TRUE(shell.wait_for_done(*id));

  const auto events = shell.session_events(*id);
  // No "skipped" event is sent for the cancelled files. Their skipping shows in the history alone,
  // and the windows learn of the cancel from "aborted" in the closing event.
  EXPECT_EQ(kinds_of(events), (std::vector<std::string>{"session_started", "preview_ready", "session_done"}));
  EXPECT_EQ(events.back(), (json{{"aborted", true}, {"event", "session_done"}, {"session", *id}}));
  // The end of a process can become visible a little after the session's last event, so this is
  // polled instead of checked once.
  EXPECT_TRUE(korvane::testing::eventually([&] {
    return process_gone(running["pid"].get<int>()) && process_gone(running["helper_pid"].get<int>());
  }));

  // Both announced files are recorded as skipped and aborted; the one with a preview keeps its
  // contents.
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 2u);
  // 11 + 5 = 16 characters, taken from the preview that had already arrived.
  EXPECT_EQ(without_ts(lines[0]),
            (json{{"aborted", true}, {"chars", 16}, {"content", "Inhalt von a.pdf"}, {"error", nullptr},
                  {"file", a}, {"gbrain", ""}, {"method", "text"}, {"name", "a.pdf"}, {"retry", nullptr},
                  {"slug", "seite-a-pdf"}, {"status", "skipped"}}));
  // Without a preview there is nothing known about the contents, so chars, content, method and
  // slug are null rather than 0 or empty.
  EXPECT_EQ(without_ts(lines[1]),
            (json{{"aborted", true}, {"chars", nullptr}, {"content", nullptr}, {"error", nullptr},
                  {"file", b}, {"gbrain", ""}, {"method", nullptr}, {"name", "b.pdf"}, {"retry", nullptr},
                  {"slug", nullptr}, {"status", "skipped"}}));
  EXPECT_EQ(confirm_decision(app, *id, Decision("push")).error(), "Session nicht (mehr) aktiv");
}

// Children that left the engine's process group (a session of their own, a daemon of init, one
// that cleared its environment) hold the output open: the cancel ends them with the engine, and
// the session closes.
TEST_F(PushTest, CancelEndsEveryProcessTheEngineStarted) {
  use_engine("escape", record);
  const std::string a = input("a.pdf");
  const auto id = start_push_session(app, {a}, false, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", a));
  const json running = read_record(record);
  ASSERT_TRUE(running.contains("escaped_pids"));
  // The engine's own process joins the list, so one loop checks it together with the processes
  // that left its group.
  std::vector<int> pids = running["escaped_pids"].get<std::vector<int>>();
  pids.push_back(running["pid"].get<int>());

  cancel_session(app, *id);
  // This wait is the core of the test: a process that survives with the output open would keep the
  // reader from seeing the end of the stream.
  ASSERT_TRUE(shell.wait_for_done(*id));
  EXPECT_EQ(shell.session_events(*id).back(),
            (json{{"aborted", true}, {"event", "session_done"}, {"session", *id}}));
  for (int pid : pids) {
    EXPECT_TRUE(korvane::testing::eventually([&] { return process_gone(pid); })) << pid;
  }
}

// An engine that ends normally but leaves a daemon (fork, setsid, fork) holding its output: the
// session closes with the engine's own "session_done" once the engine has ended, and the daemon
// is ended with it.
TEST_F(PushTest, ASessionEndsWithItsEngineThoughADaemonItLeftHoldsTheOutput) {
  // This behaviour is chosen through the engine's environment, with the options left empty.
  use_engine("", record, {{"KORVANE_FAKE_ENGINE", "daemon"}});
  const std::string a = input("a.txt");
  const auto id = start_push_session(app, {a}, true, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_done(*id)) << "the session waited for the daemon";
  const auto events = shell.session_events(*id);
  EXPECT_EQ(kinds_of(events),
            (std::vector<std::string>{"session_started", "preview_ready", "pushed", "session_done"}));
  // An absent "aborted" counts as false here. A session_done made up in place of the engine's
  // would carry true and fail.
  EXPECT_FALSE(events.back().value("aborted", false));
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"], "ok");
  // A missing key reads as 0 and stops the test on the next line, so a record without a daemon
  // cannot pass as a daemon that has ended.
  const int daemon = read_record(record).value("daemon_pid", 0);
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(korvane::testing::eventually([&] { return testing::process_gone(daemon); }));
}

// A file whose name is not UTF-8 reaches the engine by its bytes, and its events come back under
// the text the page holds for it.
TEST_F(PushTest, AFileNamedInBytesThatAreNoUtf8IsPushed) {
  use_engine("missing-fails", record);
  const std::string bytes = input("bad-\xff\xfe.md");
  const std::string text = platform::path_to_text(bytes);
  // Makes sure the name really needs converting; if text and bytes were equal, the rest would
  // prove nothing about the way back from text to bytes.
  ASSERT_NE(text, bytes);
  const auto id = start_push_session(app, {text}, true, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_done(*id));
  const auto events = shell.session_events(*id);
  EXPECT_EQ(kinds_of(events),
            (std::vector<std::string>{"session_started", "preview_ready", "pushed", "session_done"}));
  // Both the announced list and the later "pushed" event carry the text form that was passed in,
  // so a window can match events to its entry by plain comparison.
  EXPECT_EQ(events[0]["files"], json::array({text}));
  EXPECT_EQ(events[2]["file"], text);
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"], "ok");
}

// Engine output that is hostile in size or shape costs bounded memory and skips only itself.
TEST_F(PushTest, HostileEngineOutputIsBoundedAndTheSessionGoesOn) {
  struct Row {
    const char* name;
    std::string options;
    std::size_t progress_events;  // "progress" events the engine writes
  };
  const Row rows[] = {
      {"a line without end past the line limit",
       "no-newline:" + std::to_string(platform::kMaxLineBytes + 1024 * 1024), 0},
      {"a line nested a hundred thousand levels deep", "deep-line:100000", 0},
      // More than the relay's limit, so readers must wait for the main loop.
      {"a flood of large events", "flood:20:1048576", 20},
  };
  // The main loop's part: hands posted work on while the session runs.
  struct Pump {
    // The order of the members matters: the thread starts as soon as it is built and reads shell
    // and running, so both must be initialised before it.
    testing::EventShell& shell;
    std::atomic<bool> running{true};
    std::thread thread{[this] {
      while (running) {
        // Sleeps when nothing was posted, so that waiting for the engine does not keep a core
        // busy.
        if (shell.run_posted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }};
    ~Pump() {
      // The flag is cleared before the join, otherwise the loop would not end. As this is a
      // destructor, the thread is also stopped when a failed assertion leaves the test early.
      running = false;
      thread.join();
    }
  } pump{shell};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    use_engine(row.options, record);
    const std::string a = input("a.txt");
    // The peak is a running maximum, so it is cleared to keep one row's value from counting for
    // the next.
    shell.reset_relay_peak();
    const auto id = start_push_session(app, {a}, true, std::nullopt);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(shell.wait_for_done(*id));
    std::vector<std::string> expected{"session_started"};
    // With 20 progress events the full list has 1 + 20 + 3 = 24 entries, which shows that waiting
    // at the limit delays events without losing them. With 0 nothing is inserted.
    expected.insert(expected.end(), row.progress_events, "progress");
    expected.insert(expected.end(), {"preview_ready", "pushed", "session_done"});
    const auto events = shell.session_events(*id);
    EXPECT_EQ(kinds_of(events), expected);
    EXPECT_FALSE(events.back().value("aborted", false));
    // What waits for the windows never passes the relay's limit by more than one event.
    EXPECT_LE(shell.relay_peak(), platform::kMaxRelayedBytes + 2 * 1024 * 1024);
  }
}

// A line the reader cannot take (over the length limit, nested too deep) is lost: the item it
// belonged to fails with a clear error, in the events and the history, and a manual session whose
// engine waits for a decision on a preview it never showed goes on.
TEST_F(PushTest, ALostEngineLineFailsItsItemAndTheSessionGoesOn) {
  struct Row {
    const char* name;
    std::string options;
    // Decides who must act after a lost preview: a manual engine stands waiting for a decision, an
    // automatic one carries on and reports the outcome itself.
    bool automatic;
    // A file whose preview is lost is missing here on purpose. The test sends nothing for it, so
    // the session can get past it only if the pipeline answers the engine.
    std::vector<std::string> decided;  // the files whose preview the test decides
    std::vector<std::string> kinds;
    // Empty in the rows where a lost line costs no file its outcome.
    std::string failed;  // the file that fails, with `error`
    std::string error;
  };
  // The rows differ in what the lost line was. A lost preview or outcome in a manual session fails
  // its file, a lost progress line fails none, and with "big-outcome:b.txt" no later line follows
  // but session_done, so the failure must be settled at the end.
  const Row rows[] = {
      {"a preview over the line limit", "big-preview:a.txt", false, {"b.txt"},
       {"session_started", "failed", "preview_ready", "pushed", "session_done"}, "a.txt",
       kLineTooLongError},
      {"a preview nested too deep", "deep-preview:a.txt", false, {"b.txt"},
       {"session_started", "failed", "preview_ready", "pushed", "session_done"}, "a.txt",
       kLineTooDeepError},
      {"an outcome over the line limit", "big-outcome:a.txt", false, {"a.txt", "b.txt"},
       {"session_started", "preview_ready", "failed", "preview_ready", "pushed", "session_done"},
       "a.txt", kLineTooLongError},
      {"the last outcome over the line limit", "big-outcome:b.txt", false, {"a.txt", "b.txt"},
       {"session_started", "preview_ready", "pushed", "preview_ready", "failed", "session_done"},
       "b.txt", kLineTooLongError},
      // A lost line that was no preview: the intact preview after it is decided as usual.
      {"a progress line over the line limit before the preview", "big-progress:a.txt", false,
       {"a.txt", "b.txt"},
       {"session_started", "preview_ready", "pushed", "preview_ready", "pushed", "session_done"}, "", ""},
      {"a progress line nested too deep before the preview", "deep-progress:a.txt", false,
       {"a.txt", "b.txt"},
       {"session_started", "preview_ready", "pushed", "preview_ready", "pushed", "session_done"}, "", ""},
      // The engine itself reports the item's outcome after the lost preview.
      {"a preview over the line limit in an automatic session", "big-preview:a.txt", true, {},
       {"session_started", "pushed", "preview_ready", "pushed", "session_done"}, "", ""},
  };
  // Gives the path that input returned for the same name, for use where a row holds names alone.
  const auto input_path = [&](const std::string& name) { return (inputs.path() / name).string(); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    use_engine(row.options, record);
    const std::string a = input("a.txt"), b = input("b.txt");
    // The rows share one history file that keeps growing, so each row looks at the lines added
    // after this count.
    const std::size_t history_before = history_lines().size();
    const auto id = start_push_session(app, {a, b}, row.automatic, std::nullopt);
    ASSERT_TRUE(id) << id.error();
    for (const auto& name : row.decided) {
      const std::string file = input_path(name);
      ASSERT_TRUE(shell.wait_for_event(*id, "preview_ready", file)) << name;
      ASSERT_TRUE(confirm_decision(app, *id, Decision("push")));
    }
    ASSERT_TRUE(shell.wait_for_done(*id));

    const auto events = shell.session_events(*id);
    EXPECT_EQ(kinds_of(events), row.kinds);
    EXPECT_FALSE(events.back().value("aborted", false));
    const auto lines = history_lines();
    // Two files give two new lines in every row. A lost line may neither swallow a history entry
    // nor produce a second one for the same file.
    ASSERT_EQ(lines.size(), history_before + 2);
    for (std::size_t i = history_before; i < lines.size(); ++i) {
      // With an empty name input_path gives the folder itself, which equals no recorded file, so
      // all lines of such a row are expected to be "ok".
      const bool fails = lines[i]["file"] == input_path(row.failed);
      SCOPED_TRACE(lines[i]["file"].get<std::string>());
      EXPECT_EQ(lines[i]["status"], fails ? "failed" : "ok");
      if (fails) {
        EXPECT_EQ(lines[i]["error"], row.error);
      }
    }
    // How many failures there are is fixed by the kinds compared above; this loop checks that they
    // name the right file and the right reason.
    for (const auto& event : events) {
      if (event.value("event", std::string()) != "failed") continue;
      EXPECT_EQ(event["file"], input_path(row.failed));
      EXPECT_EQ(event["name"], row.failed);
      EXPECT_EQ(event["error"], row.error);
    }
  }
}

TEST_F(PushTest, CancelWithoutIdEndsEverySession) {
  std::vector<std::uint64_t> ids;
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
    const auto id = start_push_session(app, {input(name)}, false, std::nullopt);
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  // All three engines must be waiting at a preview before the cancel. Otherwise it might meet a
  // session that is still starting, and the test would depend on timing.
  for (auto id : ids) ASSERT_TRUE(shell.wait_for_event(id, "preview_ready"));
  // No id means all running sessions, in contrast to an unknown id, which ends none.
  cancel_session(app, std::nullopt);
  for (auto id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(shell.wait_for_done(id));
    EXPECT_EQ(shell.session_events(id).back(), (json{{"aborted", true}, {"event", "session_done"}, {"session", id}}));
  }
}

TEST_F(PushTest, ConcurrentSessionsNeverMixEventsOrDecisions) {
  const fs::path record_a = inputs.path() / "a-record.json", record_b = inputs.path() / "b-record.json";
  const std::string a1 = input("a1.txt"), a2 = input("a2.txt"), b1 = input("b1.txt"), b2 = input("b2.txt");
  // The engine settings are taken when a session starts. Changing the record between the two
  // starts gives each engine its own file, so its decisions can be told apart.
  use_engine("", record_a);
  const auto a = start_push_session(app, {a1, a2}, false, std::nullopt);
  use_engine("", record_b);
  const auto b = start_push_session(app, {b1, b2}, false, std::nullopt);
  ASSERT_TRUE(a && b);
  ASSERT_NE(*a, *b);

  ASSERT_TRUE(shell.wait_for_event(*a, "preview_ready", a1));
  ASSERT_TRUE(shell.wait_for_event(*b, "preview_ready", b1));
  // B is answered before A although A started first, and the second round runs the other way. A
  // decision sent to the oldest or the latest session instead of the named one would land in the
  // wrong record.
  ASSERT_TRUE(confirm_decision(app, *b, Decision("push").content("für B")));
  ASSERT_TRUE(confirm_decision(app, *a, Decision("skip")));
  ASSERT_TRUE(shell.wait_for_event(*b, "preview_ready", b2));
  ASSERT_TRUE(shell.wait_for_event(*a, "preview_ready", a2));
  ASSERT_TRUE(confirm_decision(app, *a, Decision("push").content("für A!")));
  ASSERT_TRUE(confirm_decision(app, *b, Decision("skip")));
  ASSERT_TRUE(shell.wait_for_done(*a));
  ASSERT_TRUE(shell.wait_for_done(*b));

  struct Row {
    std::uint64_t id;
    std::vector<std::string> files;
    std::vector<std::string> outcomes;
    fs::path record;
    std::vector<std::string> contents;
  };
  // The contents are listed in the order of the files. A skip carries no content, so A's record
  // holds "" and then "für A!", and B's holds "für B" and then "".
  const Row rows[] = {{*a, {a1, a2}, {"skipped", "pushed"}, record_a, {"", "für A!"}},
                      {*b, {b1, b2}, {"pushed", "skipped"}, record_b, {"für B", ""}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const auto events = shell.session_events(row.id);
    EXPECT_EQ(kinds_of(events),
              (std::vector<std::string>{"session_started", "preview_ready", row.outcomes[0], "preview_ready",
                                        row.outcomes[1], "session_done"}));
    for (const auto& event : events) {
      if (event.contains("file")) {
        EXPECT_TRUE(event["file"] == row.files[0] || event["file"] == row.files[1]);
      }
    }
    const json decisions = read_record(row.record)["decisions"];
    ASSERT_EQ(decisions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(json::parse(decisions[i].get<std::string>())["content"], row.contents[i]);
    }
  }
  // The two sessions together account for all the events, so none was sent without a session or
  // under a third id.
  EXPECT_EQ(shell.session_events(*a).size() + shell.session_events(*b).size(), shell.engine_events().size());
}

// The engine dies after two of three files. The two results stay as written, and the third file,
// known from the announced list, is added as skipped and aborted although it never got a preview.
TEST_F(PushTest, EngineCrashLosesNoHistoryLineAlreadyWritten) {
  use_engine("crash-after:2", record);
  const std::string a = input("a.txt"), b = input("b.txt"), c = input("c.txt");
  const auto id = start_push_session(app, {a, b, c}, true, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_done(*id));
  EXPECT_EQ(kinds_of(shell.session_events(*id)),
            (std::vector<std::string>{"session_started", "preview_ready", "pushed", "preview_ready", "pushed",
                                      "session_done"}));
  // The engine could not send its own session_done, so the closing event is made up and marked as
  // aborted.
  EXPECT_EQ(shell.session_events(*id).back()["aborted"], true);
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["file"], a);
  EXPECT_EQ(lines[0]["status"], "ok");
  EXPECT_EQ(lines[1]["file"], b);
  EXPECT_EQ(lines[1]["status"], "ok");
  EXPECT_EQ(lines[2]["file"], c);
  EXPECT_EQ(lines[2]["status"], "skipped");
  EXPECT_EQ(lines[2]["aborted"], true);
}

TEST_F(PushTest, ReaderCompletesWhatTheEngineLeavesOut) {
  struct Row {
    const char* name;
    const char* options;
    std::vector<std::string> kinds;
    std::vector<std::string> statuses;
    bool aborted;
  };
  // The kinds write "[]" for an array event. In "no-done" both files are "ok" and yet aborted is
  // true: the flag tells how the session ended, not how its files did.
  const Row rows[] = {
      {"clean run", "", {"session_started", "preview_ready", "pushed", "preview_ready", "pushed", "session_done"},
       {"ok", "ok"}, false},
      {"log text and bytes that are no UTF-8 are ignored, an array passes unchanged", "noise",
       {"session_started", "[]", "preview_ready", "[]", "pushed", "[]", "preview_ready", "[]", "pushed", "[]", "[]",
        "session_done"},
       {"ok", "ok"}, false},
      {"the engine's own session value is replaced", "session:99",
       {"session_started", "preview_ready", "pushed", "preview_ready", "pushed", "session_done"}, {"ok", "ok"}, false},
      {"an early session_done is held and sent once, last", "done-early",
       {"session_started", "preview_ready", "pushed", "preview_ready", "pushed", "session_done"}, {"ok", "ok"}, false},
      {"no session_done: one is made up, finished files get no extra line", "no-done",
       {"session_started", "preview_ready", "pushed", "preview_ready", "pushed", "session_done"}, {"ok", "ok"}, true},
      {"a failure keeps its error and retry material", "fail:y.txt",
       {"session_started", "preview_ready", "pushed", "preview_ready", "failed", "session_done"}, {"ok", "failed"},
       false},
  };
  const std::string x = input("x.txt"), y = input("y.txt");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // Starts the row with an empty history, so the statuses and the index used for the failed line
    // count from this row's first file. A missing file is no error, hence the error code that is
    // not looked at.
    fs::remove(history_path(), ec);
    use_engine(row.options, record);
    const auto id = start_push_session(app, {x, y}, true, std::nullopt);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(shell.wait_for_done(*id));
    std::vector<json> events;
    for (const auto& event : shell.engine_events()) {
      // Other sessions are filtered out by id. Arrays have none, so those of an earlier row pass
      // too.
      if (!event.is_object() || event["session"] == *id) events.push_back(event);
    }
    // Values that are no objects carry no session; only this row's arrays are still to come.
    std::vector<json> mine(events.end() - static_cast<long>(row.kinds.size()), events.end());
    EXPECT_EQ(kinds_of(mine), row.kinds);
    for (const auto& event : mine) {
      if (event.is_object()) {
        EXPECT_EQ(event["session"], *id);
      }
    }
    EXPECT_EQ(mine.back().value("aborted", false), row.aborted);
    // The engine's early closing event carries this field and its final one does not, so its
    // absence shows which of the two was sent on.
    EXPECT_FALSE(mine.back().contains("early"));  // the last session_done counts
    std::vector<std::string> statuses;
    for (const auto& line : history_lines()) statuses.push_back(line["status"]);
    EXPECT_EQ(statuses, row.statuses);
    if (std::string(row.options).starts_with("fail")) {
      // The second line belongs to y.txt, the second file. Its retry entry holds content and slug,
      // so the push can be repeated without the engine's preview.
      const auto failed = history_lines()[1];
      EXPECT_EQ(failed["error"], "GBrain nicht erreichbar");
      EXPECT_EQ(failed["retry"], (json{{"content", "Inhalt von y.txt"}, {"slug", "seite-y-txt"}}));
    }
  }
}

// A result without a file cannot be assigned to a history entry, so it yields a notification and
// no line. The real push of x.txt that follows must still be recorded once.
TEST_F(PushTest, PushedWithoutFileIsNotifiedButNotRecorded) {
  use_engine("bare-pushed", record);
  const std::string x = input("x.txt");
  const auto id = start_push_session(app, {x}, true, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(shell.wait_for_done(*id));
  EXPECT_EQ(kinds_of(shell.session_events(*id)),
            (std::vector<std::string>{"session_started", "pushed", "preview_ready", "pushed", "session_done"}));
  // The first message shows the fallbacks: "Datei" for the missing name and 0 for the missing
  // length. The second counts 11 + 5 = 16 characters.
  EXPECT_EQ(shell.notification_bodies(),
            (std::vector<std::string>{"Korvane: ✓ Datei ins Gbrain übertragen (0 Zeichen)",
                                      "Korvane: ✓ x.txt ins Gbrain übertragen (16 Zeichen)"}));
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"], x);
}

TEST_F(PushTest, NothingToRunEndsTheSessionAtOnce) {
  // An empty list is no error. The session gets an id and closes at once with aborted set to true,
  // so a caller waiting for the end is served in the usual way.
  const auto first = start_push_session(app, {}, false, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(shell.session_events(*first),
            (std::vector<json>{{{"aborted", true}, {"event", "session_done"}, {"session", *first}}}));
  EXPECT_EQ(confirm_decision(app, *first, Decision("push")).error(), "Session nicht (mehr) aktiv");

  // Voice memos without a working transcriber: failures, recorded, then the end. A memo named in
  // bytes that are not UTF-8 comes back as it was given, its file URI.
  const std::string m1 = input("Memo eins.m4a"), m2 = input("zwei.WAV");
  const std::string m3 = platform::path_to_text(input("dr\xe4i.mp3"));
  const auto second = start_push_session(app, {m1, m2, m3}, false, std::nullopt);
  ASSERT_TRUE(second);
  // The empty session used up its id, so the next one is exactly one higher.
  EXPECT_EQ(*second, *first + 1);
  const std::string error =
      "Sprachmemo-Transkription fehlgeschlagen: afconvert konnte nicht gestartet werden: "
      "No such file or directory (os error 2)";
  // The events are compared without waiting, because no engine runs that could send more later.
  // The end says aborted false here: the files were dealt with, if by failing, while the empty
  // list had none.
  EXPECT_EQ(shell.session_events(*second),
            (std::vector<json>{
                {{"error", error}, {"event", "failed"}, {"file", m1}, {"name", "Memo eins.m4a"}, {"session", *second}},
                {{"error", error}, {"event", "failed"}, {"file", m2}, {"name", "zwei.WAV"}, {"session", *second}},
                {{"error", error}, {"event", "failed"}, {"file", m3}, {"name", "dr\xEF\xBF\xBDi.mp3"}, {"session", *second}},
                {{"aborted", false}, {"event", "session_done"}, {"session", *second}}}));
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["status"], "failed");
  EXPECT_EQ(lines[0]["error"], error);
  EXPECT_EQ(lines[1]["file"], m2);
  EXPECT_EQ(lines[2]["file"], m3);
  EXPECT_FALSE(fs::exists(record));  // no engine ran
}

// A transcriber that writes "<stem>.txt" into a folder of its own below the temporary folder.
struct FolderTranscriber {
  explicit FolderTranscriber(fs::path folder) : base(std::move(folder)) {}
  fs::path base;
  std::vector<fs::path> written;
  std::string language;

  VoiceMemoTranscriber make() {
    // The function keeps a pointer to this object and writes its results into it, so the object
    // must outlive the sessions that may call it. The tests use it as a local that stays alive
    // until the session has ended.
    return [this](core::AppHandle&, const std::string& audio, const std::string& lang) -> Result<fs::path> {
      language = lang;
      // The number of transcripts so far makes the folder unique: korvane-memo-0 for the first,
      // korvane-memo-1 for the second.
      const fs::path folder = base / ("korvane-memo-" + std::to_string(written.size()));
      fs::create_directories(folder);
      const fs::path transcript = folder / (fs::path(audio).stem().string() + ".txt");
      // The stream is a temporary that closes at the end of the statement, so the text is on disk
      // before the path is returned.
      std::ofstream(transcript) << "Gesprochenes";
      written.push_back(transcript);
      return transcript;
    };
  }
};

// A memo whose name is not UTF-8 is given as its file URI: the engine opens its transcript by
// the transcript's bytes, and the windows and the history get the memo back as it was given.
TEST_F(PushTest, VoiceMemosRunAsTranscriptsAndComeBackUnderTheirOwnPath) {
  write_typed_settings();
  struct Row {
    const char* name;
    std::vector<std::string> files;  // "MEMO" stands for the voice memo
    const char* model;
    std::string memo;       // its file name
    std::string shown;      // the name the events and the history give it
    std::string stem_text;  // its transcript's stem as the engine prints it
  };
  // The model follows the file the engine gets first. With the memo in front that is its .txt
  // transcript, hence "txt-model"; with doc.pdf in front the memo has no influence.
  const Row rows[] = {
      {"the first file chooses the model", {"doc.pdf", "MEMO", "n.txt"}, "pdf-model", "Aufnahme.M4A",
       "Aufnahme.M4A", "Aufnahme"},
      {"a memo first chooses by its transcript's suffix", {"MEMO", "doc.pdf"}, "txt-model", "Aufnahme.M4A",
       "Aufnahme.M4A", "Aufnahme"},
      {"a memo named in bytes that are no UTF-8", {"MEMO", "n.txt"}, "txt-model", "Aufn\xe4hme.m4a",
       "Aufn\xEF\xBF\xBDhme.m4a", "Aufn\xEF\xBF\xBDhme"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(history_path(), ec);
    use_engine("transcripts", record);
    // Built anew for each row and installed in place of the previous one, so the count of written
    // transcripts starts at zero.
    FolderTranscriber transcriber{testing::push_paths().tmp};
    set_voice_memo_transcriber(transcriber.make());
    // For a plain name this is the path itself; for the name with the byte e4 it is the file URI,
    // the form in which the page holds such a file.
    const std::string memo = platform::path_to_text(input(row.memo));
    std::vector<std::string> files;
    for (const auto& file : row.files) files.push_back(file == "MEMO" ? memo : input(file));

    const auto id = start_push_session(app, files, true, std::nullopt);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(shell.wait_for_done(*id));
    ASSERT_EQ(transcriber.written.size(), 1u);
    const std::string transcript = transcriber.written[0].string();

    // The record holds the engine's arguments as their bytes.
    const auto run = parse_json(utf8::decode_lossy(korvane::testing::read_file(record)));
    ASSERT_TRUE(run);
    json expected_args = json::array({"--app-events"});
    // The transcript takes the memo's place in the argument list; the order and the other files
    // stay as given.
    for (const auto& file : files) expected_args.push_back(file == memo ? utf8::decode_lossy(transcript) : file);
    EXPECT_EQ((*run)["argv"], expected_args);
    EXPECT_EQ((*run)["env"]["GBRAIN_CLAUDE_MODEL"], row.model);
    EXPECT_EQ((*run)["env"]["GBRAIN_URL"], "https://default.example/mcp");

    // The windows and the history see the memo, never its transcript.
    const auto events = shell.session_events(*id);
    EXPECT_EQ(kinds_of(events).back(), "session_done");
    EXPECT_EQ(events.front()["files"], json(files));
    bool memo_pushed = false;
    for (const auto& event : events) {
      if (!event.contains("file")) continue;
      // Compares the decoded form, because that is how a leaked transcript path would appear in an
      // event.
      EXPECT_NE(event["file"], utf8::decode_lossy(transcript));
      if (event["file"] == memo) {
        EXPECT_EQ(event["name"], row.shown);
        memo_pushed = memo_pushed || event["event"] == "pushed";
      }
    }
    // The checks in the loop run for matching events, so without this flag a run that never
    // mentions the memo would pass. memo_recorded does the same for the history.
    EXPECT_TRUE(memo_pushed);
    bool memo_recorded = false;
    for (const auto& line : history_lines()) {
      if (line["file"] != memo) continue;
      memo_recorded = true;
      EXPECT_EQ(line["name"], row.shown);
      // The preview, found under the memo's path, with the transcript the engine could open.
      EXPECT_EQ(line["content"], "Inhalt von " + row.stem_text + ".txt: Gesprochenes");
    }
    EXPECT_TRUE(memo_recorded);
    // The whole folder has to go, not just the text file in it. It is polled, as the removal may
    // come after the session's last event.
    EXPECT_TRUE(korvane::testing::eventually([&] { return !fs::exists(transcriber.written[0].parent_path()); }));
  }
}

TEST_F(PushTest, EngineThatCannotStartFailsTheStartAndRemovesTranscripts) {
  FolderTranscriber transcriber{testing::push_paths().tmp};
  set_voice_memo_transcriber(transcriber.make());
  // With a PATH that leads nowhere python3 is not found, so the start of the process itself fails,
  // after the memo has already been transcribed.
  use_engine("", record, {{"PATH", "/nonexistent"}});
  const auto id = start_push_session(app, {input("a.mp3")}, false, std::nullopt);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "python3 konnte nicht gestartet werden: No such file or directory (os error 2)");
  // Proves that there was a transcript to remove; without it the next check would hold for
  // nothing.
  ASSERT_EQ(transcriber.written.size(), 1u);
  EXPECT_FALSE(fs::exists(transcriber.written[0]));
  EXPECT_TRUE(shell.engine_events().empty());  // no session_done for a start that failed
  // A failed start must leave no entry behind, or a later cancel or decision would find a session
  // without an engine. The lock is held until the test returns.
  std::lock_guard guard(state.capture.pipeline.sessions_lock);
  EXPECT_TRUE(state.capture.pipeline.sessions.empty());
}

}  // namespace
}  // namespace korvane::capture
