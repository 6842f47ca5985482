#include "capture/data_jobs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>

#include "core/dispatcher.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::PushTest;
namespace fs = std::filesystem;

// Compared as a whole object, so the closing event made up for a job may carry nothing else.
const json kMadeUpDone = {{"aborted", true}, {"event", "done"}};

class DataJobs : public PushTest {
 protected:
  // The cancel comes first because a test that stopped early may leave a hanging engine. The
  // readers must have ended before the base class takes down the state and shell they work with.
  void TearDown() override {
    data_cancel(state.capture.data);
    EXPECT_TRUE(wait_idle());
    PushTest::TearDown();
  }

  // The stand-in's behaviour for the jobs started from now on.
  void data_engine(const std::string& words, const std::string& steps = "",
                   const settings::EnvList& extra = {}) {
    // The first variable scripts the data events, the second what the process itself does, such as
    // its exit code.
    settings::EnvList env = {{"KORVANE_FAKE_DATA", words}, {"KORVANE_FAKE_ENGINE", steps}};
    env.insert(env.end(), extra.begin(), extra.end());
    use_engine("", record, env);
  }

  // The count takes no state, so it covers the readers of the whole process. False means that one
  // was still running when the time ran out.
  static bool wait_idle() {
    return korvane::testing::eventually([] { return running_data_job_readers() == 0; });
  }

  std::vector<json> data_events() { return shell.data_events(); }

  // The object check is needed because the relay passes on arrays and texts too, and `value`
  // throws on them. Only a top-level "done" counts: the text "done" and {"event":{"event":"done"}}
  // both add 0.
  static int done_count(const std::vector<json>& events) {
    int n = 0;
    for (const auto& e : events) n += e.is_object() && e.value("event", json()) == "done";
    return n;
  }

  bool slot_empty() { return !state.capture.data.engine.holds(); }

  // Goes through the dispatcher, so the command's name and arguments are checked as well. A
  // missing answer becomes an error of its own instead of being dereferenced.
  core::CommandResult call(const std::string& command, const json& args) {
    core::Dispatcher dispatcher({&data_job_commands()});
    auto answer = dispatcher.dispatch(app, core::Call{command, args, "main"});
    if (!answer) return fail("no answer");
    return *answer;
  }
};

TEST_F(DataJobs, EveryJobEndsWithExactlyOneDone) {
  const json first_progress = {{"done", 0}, {"event", "progress"}, {"phase", "liste"}};
  struct Row {
    const char* name;
    std::string words;
    std::string steps;
    std::function<void(const std::vector<json>&)> check;
  };
  // The plain engine sends three events and its done, which makes 4. Without the done, the made-up
  // one takes its place and it is 4 again. One line after the done gives 5, and five odd but valid
  // JSON values in front of the three events and the made-up done give 9.
  const Row rows[] = {
      {"the engine's own done is the only one", "", "",
       [](const std::vector<json>& events) {
         ASSERT_EQ(events.size(), 4u);
         EXPECT_EQ(events[0]["phase"], "liste");
         EXPECT_EQ(events[3]["event"], "done");
         EXPECT_EQ(events[3]["aborted"], false);
         EXPECT_EQ(events[3]["ok"], 2);
       }},
      {"no done from the engine: one is made up", "no-done", "",
       [](const std::vector<json>& events) {
         ASSERT_EQ(events.size(), 4u);
         EXPECT_EQ(events[2]["phase"], "export");
         EXPECT_EQ(events[3], kMadeUpDone);
       }},
      {"lines after the engine's done still come, before the done that ends the job", "after-done", "",
       [](const std::vector<json>& events) {
         ASSERT_EQ(events.size(), 5u);
         // The engine wrote its done before this line, yet it arrives after it: the done is held
         // back until nothing more can follow.
         EXPECT_EQ(events[3]["phase"], "nachlauf");
         EXPECT_EQ(events[4]["event"], "done");
       }},
      {"nested done, a done text and an event 'Done' are no end; non-JSON is dropped",
       "noise,no-done", "",
       [first_progress](const std::vector<json>& events) {
         ASSERT_EQ(events.size(), 9u);
         EXPECT_EQ(events[0], json::array({1, 2}));
         EXPECT_EQ(events[1], json("done"));
         EXPECT_EQ(events[2]["nested"]["event"], "done");
         EXPECT_EQ(events[3]["event"], (json{{"event", "done"}}));
         EXPECT_EQ(events[4]["event"], "Done");
         EXPECT_EQ(events[5], first_progress);
         EXPECT_EQ(events[8], kMadeUpDone);
       }},
      {"a byte that is not UTF-8 is replaced, and the relay goes on", "bad-byte", "",
       [](const std::vector<json>& events) {
         ASSERT_EQ(events.size(), 5u);
         // EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
         EXPECT_EQ(events[0]["current"], "Bericht \xEF\xBF\xBD.md");
         EXPECT_EQ(events[4]["event"], "done");
         EXPECT_EQ(events[4]["aborted"], false);
       }},
      {"an engine that fails at once", "", "stderr:kaputt;exit:3",
       [](const std::vector<json>& events) { EXPECT_EQ(events, std::vector<json>{kMadeUpDone}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The shell keeps the events of the earlier rows, so the row's own are the ones from this
    // index on.
    const std::size_t seen_before = data_events().size();
    data_engine(row.words, row.steps);
    const fs::path target = inputs.path() / "export.zip";
    // Each row starts without the file an earlier export may have left; removing a missing file is
    // no error.
    fs::remove(target);
    ASSERT_TRUE(run_data_job(app, {"--export-zip", target.string()}));
    ASSERT_TRUE(wait_idle());
    const auto all = data_events();
    const std::vector<json> events(all.begin() + seen_before, all.end());
    EXPECT_EQ(done_count(events), 1);
    row.check(events);
    EXPECT_TRUE(slot_empty());
  }
}

TEST_F(DataJobs, TheEngineGetsTheJobArgumentsAndTheDefaultKnowledgeBase) {
  write_typed_settings();
  data_engine("");
  const fs::path folder = inputs.path() / "mappe";
  fs::create_directories(folder);
  std::ofstream(folder / "a.md") << "# A\n";
  ASSERT_TRUE(call("data_import", {{"directory", folder.string()}}));
  ASSERT_TRUE(wait_idle());
  const json run = read_record(record);
  // `argv` holds the arguments alone, without the program's name.
  EXPECT_EQ(run["argv"], json::array({"--import-dir", folder.string()}));
  EXPECT_EQ(run["env"]["GBRAIN_URL"], "https://default.example/mcp");
  EXPECT_EQ(run["data_import"]["files"], json({{"a.md", "# A\n"}}));
  // The folder holds one file, so the closing event counts 1.
  EXPECT_EQ(data_events().back()["ok"], 1);
}

TEST_F(DataJobs, OneJobAtATimeUntilTheCancelledOneHasSentItsDone) {
  data_engine("hang");
  const fs::path target = inputs.path() / "export.zip";
  ASSERT_TRUE(call("data_export", {{"target", target.string()}}));
  // The first event shows that the engine is up, so its record can be read for the process id.
  ASSERT_TRUE(korvane::testing::eventually([&] { return !data_events().empty(); }));
  const int pid = read_record(record).value("pid", 0);

  // Any engine started from here on writes to another record. That keeps the first one's intact
  // and makes a missing second file the proof that the refused calls started nothing.
  const fs::path second_record = inputs.path() / "second.json";
  use_engine("", second_record, {{"KORVANE_FAKE_DATA", ""}});
  for (const char* command : {"data_export", "data_import"}) {
    SCOPED_TRACE(command);
    // One argument object serves both commands: the export has its target in it and the import its
    // directory.
    auto refused = call(command, {{"target", "/x.zip"}, {"directory", "/x"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kDataJobBusyText);
  }
  EXPECT_FALSE(fs::exists(second_record)) << "a second engine was started";

  // A new job can start as soon as the cancelled one's closing event is out.
  ASSERT_TRUE(call("data_cancel", json::object()));
  // Waits for the event and not for the reader to end, because the event is the moment from which
  // a new start must succeed.
  ASSERT_TRUE(korvane::testing::eventually([&] { return done_count(data_events()) == 1; }));
  EXPECT_EQ(data_events().back(), kMadeUpDone);
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_TRUE(run_data_job(app, {"--export-zip", target.string()}));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(read_record(second_record)["data_export"]["target"], target.string());
  EXPECT_EQ(done_count(data_events()), 2);
}

// An engine whose children left its process group and hold its output open: the cancel ends
// them too, sends "done" and frees the slot for the next job.
TEST_F(DataJobs, ACancelEndsWhatTheEngineStartedAndFreesTheSlot) {
  data_engine("escape,hang");
  ASSERT_TRUE(call("data_import", {{"directory", inputs.path().string()}}));
  ASSERT_TRUE(korvane::testing::eventually([&] { return !data_events().empty(); }));
  const json running = read_record(record);
  // The children are followed one by one, since a signal to the engine's process group would not
  // reach those that left it.
  std::vector<int> pids = running["escaped_pids"].get<std::vector<int>>();
  pids.push_back(running["pid"].get<int>());

  ASSERT_TRUE(call("data_cancel", json::object()));
  ASSERT_TRUE(korvane::testing::eventually([&] { return done_count(data_events()) == 1; }));
  EXPECT_EQ(data_events().back(), kMadeUpDone);
  for (int pid : pids) {
    // Polled, as a process that was told to end may take a moment to disappear.
    EXPECT_TRUE(korvane::testing::eventually([&] { return testing::process_gone(pid); })) << pid;
  }
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(slot_empty());

  // A whole second job shows that the slot is usable again and that nothing of the cancel carries
  // over: its done is not aborted.
  data_engine("");
  const fs::path target = inputs.path() / "export.zip";
  ASSERT_TRUE(call("data_export", {{"target", target.string()}}));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(done_count(data_events()), 2);
  EXPECT_EQ(data_events().back()["aborted"], false);
}

// A process the cancel cannot find (no mark, no parent) keeps the output open: the reader stops
// waiting for it once the engine has ended, so the job still ends.
TEST_F(DataJobs, ACancelEndsTheJobEvenWhenAProcessOfItHoldsTheOutput) {
  data_engine("hide,hang");
  ASSERT_TRUE(call("data_export", {{"target", (inputs.path() / "export.zip").string()}}));
  ASSERT_TRUE(korvane::testing::eventually([&] { return !data_events().empty(); }));
  // Remembered because the cancel does not reach this process; the test ends it itself in its last
  // line.
  const int hidden = read_record(record)["hidden_pid"].get<int>();

  ASSERT_TRUE(call("data_cancel", json::object()));
  // The hidden process still has the output open, so no end of file arrives, and the job has to
  // end without one.
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(data_events().back(), kMadeUpDone);
  ::kill(hidden, SIGKILL);
}

// An engine that ends normally but leaves a daemon (fork, setsid, fork) holding its output: the
// job ends with the engine, with its own "done", the slot is free and the daemon is ended.
TEST_F(DataJobs, AJobEndsWithItsEngineThoughADaemonItLeftHoldsTheOutput) {
  data_engine("", "daemon");
  const fs::path target = inputs.path() / "export.zip";
  ASSERT_TRUE(call("data_export", {{"target", target.string()}}));
  // The daemon inherited the output, so the end of the engine and not the end of the output has to
  // finish the job.
  ASSERT_TRUE(wait_idle()) << "the job waited for the daemon";
  const auto events = data_events();
  EXPECT_EQ(done_count(events), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["aborted"], false);
  EXPECT_TRUE(slot_empty());
  const int daemon = read_record(record).value("daemon_pid", 0);
  // A record without the member gives 0, which names no daemon, so polling for it would prove
  // nothing.
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(korvane::testing::eventually([&] { return testing::process_gone(daemon); }));
}

// The engine's own "done" reaches the page only once the slot is free, so that the next job can
// start on it: also when a daemon the engine left still holds the output as it ends.
TEST_F(DataJobs, TheEnginesOwnDoneComesOnceTheSlotIsFree) {
  for (const char* steps : {"", "daemon"}) {
    SCOPED_TRACE(std::string("steps: ") + steps);
    data_engine("", steps);
    // The events are emitted while the test thread goes on, so the list is written under a lock.
    std::mutex seen_lock;
    std::vector<bool> slot_free_at_done;
    // Looks at the slot from inside the emit, the earliest moment at which a page could react to
    // the done by starting the next job.
    shell.on_emit = [&](const std::string& event, const json& payload) {
      if (event != kDataEvent || !payload.is_object() || payload.value("event", json()) != "done") return;
      std::lock_guard lock(seen_lock);
      slot_free_at_done.push_back(slot_empty());
    };
    ASSERT_TRUE(call("data_export", {{"target", (inputs.path() / "export.zip").string()}}));
    ASSERT_TRUE(wait_idle());
    // The hook refers to locals of this loop body, so it is taken off before they go, and only
    // after the readers have ended.
    shell.on_emit = nullptr;
    // One element means one done, and true means that the slot was free at that moment.
    EXPECT_EQ(slot_free_at_done, std::vector<bool>{true});
    EXPECT_EQ(data_events().back()["aborted"], false) << "the engine's own done";
  }
}

TEST_F(DataJobs, StartFailuresAndAnIdleCancelLeaveNoTrace) {
  // With this PATH the engine's program cannot be found, so the start itself fails.
  data_engine("", "", {{"PATH", "/nonexistent"}});
  bool ended = false;
  const Status started = run_data_job(app, {"--export-zip", "/x.zip"}, [&] { ended = true; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Engine nicht startbar: No such file or directory (os error 2)");
  EXPECT_TRUE(slot_empty());

  // Cancelling with no job running succeeds with null, so a page need not know whether one is
  // running.
  auto cancelled = call("data_cancel", json::object());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, ordered_json(nullptr));
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(data_events().empty());
  // The end hook belongs to jobs that started; after a failed start the caller has to clean up
  // itself.
  EXPECT_FALSE(ended);
}

TEST_F(DataJobs, TheEndHookRunsAfterTheEngineAndBeforeTheMadeUpDone) {
  data_engine("no-done");
  std::vector<std::string> order;
  std::mutex order_lock;
  ASSERT_TRUE(run_data_job(app, {"--export-zip", (inputs.path() / "e.zip").string()}, [&] {
    std::lock_guard lock(order_lock);
    // Notes what holds when the hook runs: how many done events are out and whether the slot is
    // taken.
    order.push_back("end with " + std::to_string(done_count(data_events())) + " done, slot " +
                    (slot_empty() ? "empty" : "taken"));
  }));
  ASSERT_TRUE(wait_idle());
  // The slot is freed first, then the hook runs, once, and the closing event follows. Whoever
  // reacts to the done can rely on the hook's work being finished.
  EXPECT_EQ(order, std::vector<std::string>{"end with 0 done, slot empty"});
  EXPECT_EQ(data_events().back(), kMadeUpDone);
}

}  // namespace
}  // namespace korvane::capture
