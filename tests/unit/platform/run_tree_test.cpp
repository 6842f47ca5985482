#include "platform/run_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "base/json.hpp"
#include "platform/process.hpp"
#include "platform/server_pid.hpp"
#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using korvane::testing::not_running;
using korvane::testing::ScopedTempDir;

bool all_gone(const std::vector<int>& pids) {
  for (int pid : pids) {
    if (!not_running(pid)) return false;
  }
  return true;
}

// A run of the stand-in engine with `steps`; the escaped processes' pids come from its record
// once it printed "ready".
struct EngineRun {
  ScopedTempDir dir;
  Child child;
  std::unique_ptr<OutputPipe> out;
  std::vector<int> escaped;
  std::vector<std::uint64_t> start_times;  // of the escaped processes, while they ran

  EngineRun(const std::string& steps, bool tracked = true) : child(start(steps, tracked)) {
    out = child.take_output();
    EXPECT_EQ(out->read_line(), "ready");
    const auto record = parse_json(korvane::testing::read_file(dir.path() / "record.json"));
    if (record && record->contains("escaped_pids")) {
      escaped = (*record)["escaped_pids"].get<std::vector<int>>();
    }
    EXPECT_EQ(escaped.size(), 4u);
    for (int pid : escaped) {
      const auto info = read_process_info(pid);
      start_times.push_back(info ? info->start_time : 0);
    }
  }

  ~EngineRun() {
    // Whatever a failed test left runs no longer. Most have ended by now, and an ended one's id
    // may already be another process's (a test running beside this one): only the same process
    // is killed.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      const auto info = read_process_info(escaped[i]);
      if (info && info->start_time == start_times[i]) ::kill(escaped[i], SIGKILL);
    }
  }

 private:
  Child start(const std::string& steps, bool tracked) {
    Command command;
    command.program = korvane::testing::python3();
    command.args = {korvane::testing::engine_script().string()};
    command.env = Environment::inherit()
                      .set("KORVANE_FAKE_ENGINE", steps)
                      .set("KORVANE_FAKE_ENGINE_RECORD", (dir.path() / "record.json").string());
    command.err = Stdio::Null;
    command.track_descendants = tracked;
    auto child = spawn(command);
    if (!child) ADD_FAILURE() << child.error();
    return std::move(child).value();
  }
};

TEST(RunTree, EnvironmentHoldsWholeEntriesOrTheirStart) {
  using namespace std::string_view_literals;
  const auto block = "PATH=/bin\0KORVANE_RUN=12-ab.3\0XKORVANE_RUN=12-ab.9\0"sv;
  struct Row {
    std::string_view entry;
    bool prefix;
    bool expected;
  };
  const Row rows[] = {
      {"KORVANE_RUN=12-ab.3", false, true},
      {"KORVANE_RUN=12-ab.", false, false},  // part of an entry is no entry
      {"KORVANE_RUN=12-ab.", true, true},
      {"KORVANE_RUN=12-ab.9", false, false},  // inside another name
      {"KORVANE_RUN=99-ab.", true, false},
      {"PATH=/bin", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.entry));
    EXPECT_EQ(environment_holds(block, row.entry, row.prefix), row.expected);
  }
  EXPECT_FALSE(environment_holds("", "A=b"));
  EXPECT_TRUE(environment_holds("A=b", "A=b")) << "a last entry without its NUL";
}

TEST(RunTree, EachRunHasItsOwnMarkOfThisInstance) {
  const std::string a = new_run_mark(), b = new_run_mark();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, a.rfind('.')), b.substr(0, b.rfind('.')));
}

// A group kill misses a child in a session of its own, its descendants, one that cleared its
// environment and a daemon that belongs to init: the kill of a tracked child reaches them all,
// whether the child still runs or has ended and they hold its output open.
TEST(RunTree, KillOfATrackedChildEndsEveryProcessItStarted) {
  for (const char* steps : {"escape;stdout:ready\\n;hang", "escape;stdout:ready\\n;exit:0"}) {
    SCOPED_TRACE(steps);
    EngineRun run(steps);
    ASSERT_FALSE(all_gone(run.escaped));
    const std::vector<int> found = run_processes(RunScope{{}, {run.child.pid()}});
    for (int pid : run.escaped) {
      EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end()) << pid;
    }

    EXPECT_TRUE(run.child.handle().kill());
    EXPECT_FALSE(run.out->read_line().has_value()) << "nobody holds the output any more";
    run.child.wait();
    EXPECT_TRUE(korvane::testing::eventually([&] { return all_gone(run.escaped); }));
  }
}

TEST(RunTree, AReapedChildsKillStillEndsWhatItLeft) {
  EngineRun run("escape;stdout:ready\\n;exit:0");
  run.out.reset();
  run.child.wait();
  const ChildHandle handle = run.child.handle();
  ASSERT_TRUE(handle.reaped());
  EXPECT_TRUE(handle.kill());
  EXPECT_TRUE(korvane::testing::eventually([&] { return all_gone(run.escaped); }));
  EXPECT_FALSE(handle.kill()) << "nothing of the run is left";
}

TEST(RunTree, AKillEndsOnlyItsOwnRun) {
  EngineRun first("escape;stdout:ready\\n;hang");
  EngineRun second("escape;stdout:ready\\n;hang");
  first.child.kill();
  first.child.wait();
  EXPECT_TRUE(korvane::testing::eventually([&] { return all_gone(first.escaped); }));
  for (int pid : second.escaped) EXPECT_FALSE(not_running(pid)) << pid;
  EXPECT_FALSE(second.child.try_wait().has_value());
}

// The exit: every tracked run, and what runs that are no longer held left behind; an untracked
// child is not an engine run's and stays.
TEST(RunTree, TheExitEndsEveryTrackedRunAndWhatRunsLeft) {
  EngineRun running("escape;stdout:ready\\n;hang");
  EngineRun left("escape;stdout:ready\\n;exit:0");
  left.out.reset();
  left.child.wait();
  left.child = std::move(running.child);  // the ended run's child is no longer held
  EngineRun other("escape;stdout:ready\\n;hang", false);

  kill_tracked_runs();
  EXPECT_TRUE(korvane::testing::eventually([&] { return all_gone(running.escaped); }));
  EXPECT_TRUE(korvane::testing::eventually([&] { return all_gone(left.escaped); }));
  EXPECT_EQ(left.child.wait().signal, SIGKILL);
  EXPECT_FALSE(other.child.try_wait().has_value());
  for (int pid : other.escaped) EXPECT_FALSE(not_running(pid)) << pid;
}

}  // namespace
}  // namespace korvane::platform
