/*
 * Starts real child processes through spawn and run and checks what comes back: bytes, exit
 * status, environment, and which processes are still there afterwards. Many tests script a Python
 * engine with steps such as "stderr:bad;exit:3" and, where its pid, folder or environment matters,
 * read the JSON record it writes. Others use plain system tools, or feed an OutputPipe from a bare
 * pipe without a child. Where a read or a close might hang, it runs in an async task that is
 * waited for with a limit.
 */
#include "platform/process.hpp"
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/json.hpp"
#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using korvane::testing::not_running;
using korvane::testing::ScopedTempDir;

// The stand-in engine with the given steps (see the top of fake_engine.py).
Command engine(const std::string& steps, const std::vector<std::string>& args = {}) {
  Command command;
  command.program = korvane::testing::python3();
  command.args = {korvane::testing::engine_script().string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  // The steps travel in a variable, not as arguments, so the argument list stays free for a test
  // to check. A test that replaces env as a whole also loses the steps.
  command.env = Environment::inherit().set("KORVANE_FAKE_ENGINE", steps);
  return command;
}

// A record that does not parse gives a null json instead of failing here, so the caller's own
// check on a key or value has to catch it.
json read_record(const std::filesystem::path& path) {
  auto parsed = parse_json(korvane::testing::read_file(path));
  return parsed ? *parsed : json();
}

// waitpid with WNOHANG gives 0 for a running child, its pid for one that has ended, and -1 with
// ECHILD for one already reaped; just the last counts as true. Asking about an ended child reaps
// it, so a false answer can turn into true on the next call.
bool reaped_or_gone(int pid) {
  // Once reaped by us a child is no longer ours to wait for.
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Sigpipe, IgnoredInTheProgramButDefaultInChildren) {
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN) << "ignored before main by the process module";

  // Ignored dispositions survive exec; a child must get the default one back.
  Command cat;
  // cat prints the status of its own process, so this shows the dispositions a child really has
  // after exec.
  cat.program = "cat";
  cat.args = {"/proc/self/status"};
  auto out = run(cat);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto at = out->out.find("SigIgn:");
  ASSERT_NE(at, std::string::npos);
  // at + 7 skips "SigIgn:", and stoull skips the blank before the hex digits. Signal n is bit n -
  // 1 of the mask: SIGPIPE is 13 on Linux, so bit 12, value 0x1000, must be clear.
  const unsigned long long ignored = std::stoull(out->out.substr(at + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Run, CollectsOutputsAndHowTheChildEnded) {
  struct Row {
    const char* name;
    std::string steps;
    // An unset input and an empty one are different requests, but the engine must read end of file
    // at once in both.
    std::optional<std::string> input;
    std::string out, err;
    // A row sets one of the two and leaves the other empty: code for a normal exit, signal for a
    // kill.
    std::optional<int> code, signal;
  };
  // The s suffix in the row with raw bytes keeps the NUL and what follows it; a plain literal
  // converted to a string would end there.
  const Row rows[] = {
      {"both streams", "stdout:hello\\n;stderr:oops", {}, "hello\n", "oops", 0, {}},
      {"exit code", "stderr:bad;exit:3", {}, "", "bad", 3, {}},
      {"ended by a signal", "kill-self:15", {}, "", "", {}, SIGTERM},
      {"bytes that are not UTF-8 pass unchanged", "stdout:\\xff\\xfe\\x00z", {}, "\xff\xfe\0z"s, "", 0, {}},
      {"standard input echoed", "echo", "one\ntwo", "one\ntwo", "", 0, {}},
      {"empty standard input", "echo", "", "", "", 0, {}},
      {"no standard input is end of file", "echo", {}, "", "", 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = run(engine(row.steps), {.input = row.input, .timeout = {}});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, row.out);
    EXPECT_EQ(result->err, row.err);
    EXPECT_EQ(result->status.code, row.code);
    EXPECT_EQ(result->status.signal, row.signal);
    EXPECT_FALSE(result->status.timed_out);
    // row.code is an optional: an end by a signal leaves it empty, which compares unequal to 0, so
    // such an end must not count as success.
    EXPECT_EQ(result->status.success(), row.code == 0);
  }
}

TEST(Spawn, FailedStartGivesTheSystemsDescription) {
  ScopedTempDir dir;
  // A valid script whose mode, 0644, lacks just the execute bit, so the start must fail with
  // EACCES and not with ENOENT.
  const auto not_executable = dir.path() / "plain.txt";
  { std::ofstream(not_executable) << "#!/bin/sh\necho hi\n"; }
  ::chmod(not_executable.c_str(), 0644);

  struct Row {
    const char* name;
    Command command;
    std::string error;
    int code;
  };
  // The engine itself can be started here; the ENOENT comes from the folder the child should
  // change to.
  auto with_cwd = engine("");
  with_cwd.cwd = dir.path() / "missing";
  Command missing, bare, plain, folder, nul_arg;
  missing.program = "/nonexistent/korvane-program";
  bare.program = "korvane-no-such-tool";
  plain.program = not_executable.string();
  folder.program = dir.path().string();
  nul_arg.program = "/bin/true";
  // exec takes C strings, which end at the first NUL, so the child would get "a" instead of three
  // bytes. The start is refused with EINVAL rather than passing a shortened argument.
  nul_arg.args = {"a\0b"s};
  const Row rows[] = {
      {"missing program", missing, "No such file or directory (os error 2)", ENOENT},
      {"bare name not on PATH", bare, "No such file or directory (os error 2)", ENOENT},
      {"file without execute rights", plain, "Permission denied (os error 13)", EACCES},
      {"folder as program", folder, "Permission denied (os error 13)", EACCES},
      {"missing working folder", with_cwd, "No such file or directory (os error 2)", ENOENT},
      {"argument with a NUL byte", nul_arg, "Invalid argument (os error 22)", EINVAL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // -1 is no errno value, so a failed start that leaves the number unset is noticed.
    int code = -1;
    auto child = spawn(row.command, code);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), row.error);
    EXPECT_EQ(code, row.code) << "the number belongs to the same failure as the text";
  }
}

TEST(Environment, ChangesApplyInOrder) {
  using Pairs = std::vector<std::string>;
  struct Row {
    const char* name;
    Environment env;
    Pairs expected;
  };
  // The order of the entries is compared too: setting A, B and A again gives A=3 before B=2, with
  // A listed once. A removal acts on what came before it, so a later set brings the name back.
  const Row rows[] = {
      {"later pair wins", Environment::empty().set("A", "1").set("B", "2").set("A", "3"),
       {"A=3", "B=2"}},
      {"remove after set", Environment::empty().set("A", "1").remove("A").set("B", "2"), {"B=2"}},
      {"set after remove", Environment::empty().remove("A").set("A", "1"), {"A=1"}},
      {"empty value is kept", Environment::empty().set("A", ""), {"A="}},
      {"pairs in order", Environment::empty().set_all({{"X", "1"}, {"Y", "2"}, {"X", "4"}}),
       {"X=4", "Y=2"}},
      {"removing a missing name", Environment::empty().remove("NOPE"), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.env.entries(), row.expected);
  }
}

TEST(Environment, ChildGetsTheParentsMinusRemovalsPlusPairs) {
  ScopedTempDir dir;
  const auto record = dir.path() / "record.json";
  auto command = engine("");
  // engine() began with the inherited environment; this chain changes it in place, and its steps
  // apply in the order written, so KORVANE_A ends as "second".
  command.env.set("KORVANE_FAKE_ENGINE_RECORD", record.string())
      .remove("HOME")
      .set("KORVANE_A", "first")
      .set("KORVANE_A", "second")
      .set("KORVANE_EMPTY", "");
  auto result = run(command);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->status.success()) << result->err;
  const json env = read_record(record)["env"];
  EXPECT_FALSE(env.contains("HOME"));
  EXPECT_EQ(env.value("KORVANE_A", ""), "second");
  // The fallback "x" tells an empty value from a missing name: if the variable had been dropped,
  // value() would give "x".
  EXPECT_EQ(env.value("KORVANE_EMPTY", "x"), "");
  ASSERT_TRUE(env.contains("PATH")) << "inherited from the parent";
  EXPECT_EQ(env["PATH"], std::getenv("PATH"));
}

// The allocator setting meant for WebKit's processes reaches none of the program's own children;
// a user who tunes glibc keeps that and gets nothing added.
TEST(Environment, WebProcessAllocatorStaysWithWebKitsProcesses) {
  // Copies the value, because the pointer from getenv may no longer be valid after the setenv and
  // unsetenv calls below.
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto tunables = saved("GLIBC_TUNABLES");
  // This variable is just unset at the end, not restored, so it has to be absent at the start.
  ASSERT_FALSE(saved(kWebMmapThresholdVariable)) << "the test's own environment sets it";
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
  // With the user's glibc setting present the call must leave the environment as it was.
  set_web_process_allocator();
  EXPECT_FALSE(web_process_allocator_set());
  EXPECT_EQ(std::getenv(kWebMmapThresholdVariable), nullptr);
  ::unsetenv("GLIBC_TUNABLES");

  // The same call takes effect now that GLIBC_TUNABLES is gone. It changes this process's own
  // environment, so the record below shows that a child starts without the variable even though
  // its parent has it.
  set_web_process_allocator();
  ASSERT_TRUE(web_process_allocator_set());
  EXPECT_STREQ(std::getenv(kWebMmapThresholdVariable), kWebMmapThreshold);
  ScopedTempDir dir;
  const auto record = dir.path() / "record.json";
  auto command = engine("");
  command.env.set("KORVANE_FAKE_ENGINE_RECORD", record.string());
  auto result = run(command);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->status.success()) << result->err;
  const json env = read_record(record)["env"];
  EXPECT_FALSE(env.contains(kWebMmapThresholdVariable));
  EXPECT_TRUE(env.contains("PATH"));
  // A command that asks for it gets it.
  const auto asked = Environment::inherit().set(kWebMmapThresholdVariable, "1").entries();
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::string(kWebMmapThresholdVariable) + "=1"), asked.end());

  ::unsetenv(kWebMmapThresholdVariable);
  // The tests of a run can share this process's environment, so the user's setting is put back for
  // whatever follows.
  if (tunables) ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
}

TEST(Environment, FullyGivenEnvironmentIsAllTheChildSees) {
  ScopedTempDir dir;
  const auto record = dir.path() / "record.json";
  auto command = engine("");
  // Replaces what engine() set up, its steps variable included; the engine then has just its
  // record to write.
  command.env = Environment::empty()
                    .set("KORVANE_FAKE_ENGINE_RECORD", record.string())
                    .set("PYTHONCOERCECLOCALE", "0")  // else Python adds LC_CTYPE itself
                    .set("ONLY", "this");
  auto result = run(command);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->status.success()) << result->err;
  const json expected = {{"KORVANE_FAKE_ENGINE_RECORD", record.string()},
                         {"PYTHONCOERCECLOCALE", "0"},
                         {"ONLY", "this"}};
  // Compares the whole object, so one extra variable, such as an inherited PATH, makes it fail.
  EXPECT_EQ(read_record(record)["env"], expected);
}

TEST(Spawn, BareNameIsFoundOnTheChildsPath) {
  ScopedTempDir dir;
  const auto tool = dir.path() / "korvane-probe";
  { std::ofstream(tool) << "#!/bin/sh\necho probe\n"; }
  ::chmod(tool.c_str(), 0755);
  Command command;
  command.program = "korvane-probe";
  // Just the child's PATH names the folder of the tool. A lookup on the parent's PATH would end in
  // ENOENT, like the bare name in the failed starts above.
  command.env = Environment::inherit().set("PATH", dir.path().string() + ":/usr/bin:/bin");
  auto result = run(command);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->out, "probe\n");
}

TEST(Spawn, WorkingFolderArgumentsAndOwnProcessGroup) {
  ScopedTempDir dir;
  const auto record = dir.path() / "record.json";
  // A space, an empty argument and a non-ASCII letter would be split, lost or changed if the
  // arguments were joined into one command line on the way.
  auto command = engine("", {"--flag", "with space", "", "ü"});
  command.env.set("KORVANE_FAKE_ENGINE_RECORD", record.string());
  command.cwd = dir.path();
  auto result = run(command);
  ASSERT_TRUE(result.ok()) << result.error();
  const json seen = read_record(record);
  // A process sees its working folder with symbolic links resolved, and the temporary folder may
  // be reached through one, so the expected path is resolved as well.
  EXPECT_EQ(seen["cwd"], std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(seen["argv"], json::array({"--flag", "with space", "", "ü"}));
  // A group id equal to the pid means the child leads its own group: a signal to that group
  // reaches its descendants but not the test program, which the next check confirms.
  EXPECT_EQ(seen["pgid"], seen["pid"]);
  EXPECT_NE(seen["pgid"].get<int>(), ::getpgrp());
}

TEST(Spawn, ChildInheritsNoOtherDescriptors) {
  // A descriptor opened without close-on-exec (by a library, say) must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // 0 to 2 are the standard streams, which the child has open in any case; with such a number the
  // check below would say nothing about inheritance.
  ASSERT_GE(leaked, 3);
  Command command;
  command.program = "/bin/sh";
  // test is built into the shell, so /proc/self is the shell that spawn started and not some
  // further process.
  command.args = {"-c", "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed"};
  auto result = run(command);
  ::close(leaked);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->out, "closed\n");
}

TEST(Run, LargeStreamsBothWaysDoNotDeadlock) {
  constexpr std::size_t kTen = 10 * 1024 * 1024;
  std::string input(kTen, 'i');
  // Marks the first byte of every 4096 with a changing letter, so lost or swapped blocks show up
  // in the echoed copy. Byte 4096, for example, becomes 'o', since 4096 % 26 is 14.
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + i % 26);
  struct Row {
    const char* name;
    std::string steps;
    std::size_t out_size, err_size;
  };
  // 10 MiB is far more than a pipe holds. A parent that wrote its whole input before reading, or
  // read one output to its end before the other, would block while the child is blocked on it.
  const Row rows[] = {
      // Writes both outputs before reading a byte of its input.
      {"outputs first", "flood-stdout:10485760;flood-stderr:10485760;read-stdin", kTen, kTen},
      // Error output first, then its input echoed as it arrives.
      {"echo while writing", "flood-stderr:10485760;echo", kTen, kTen},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = run(engine(row.steps), {.input = input, .timeout = korvane::testing::kWaitLimit});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->status.timed_out);
    EXPECT_TRUE(result->status.success());
    EXPECT_EQ(result->out.size(), row.out_size);
    EXPECT_EQ(result->err.size(), row.err_size);
    // Just the echo row gets its input back. EXPECT_EQ would put both 10 MiB strings into the
    // failure message, so equality is checked as a plain bool.
    if (row.steps.ends_with("echo")) {
      EXPECT_TRUE(result->out == input);
    }
  }
}

TEST(Run, DeadlineKillsAHangingChild) {
  const auto started = Clock::now();
  auto result = run(engine("hang"), {.input = {}, .timeout = 300ms});
  // A timeout is no error of run: the result is ok, and the status says that the deadline passed
  // and which signal ended the child.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->status.timed_out);
  EXPECT_EQ(result->status.signal, SIGKILL);
  // Generous bound: the point is that it returned, not how fast.
  EXPECT_LT(Clock::now() - started, korvane::testing::kWaitLimit);
}

TEST(Child, DeadlineKillsTheGroupEvenWhenAGrandchildHoldsThePipes) {
  struct Row {
    const char* name;
    std::string steps;
    std::optional<int> code, signal;
  };
  const Row rows[] = {
      {"child hangs", "stdout:ready\\n;hang", {}, SIGKILL},
      {"grandchild holds the pipes", "grandchild;stdout:ready\\n;hang", {}, SIGKILL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    auto command = engine(row.steps);
    command.env.set("KORVANE_FAKE_ENGINE_RECORD", (dir.path() / "record.json").string());
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error();
    // The deadline starts once the engine is up; its standard error stays with communicate.
    auto out = child->take_output();
    ASSERT_EQ(out->read_line(), "ready");
    // The engine writes its record before it prints "ready", so the pids can be read now without
    // polling.
    const json seen = read_record(dir.path() / "record.json");
    if (row.code) {
      // Let it exit first (it stays a zombie of ours until reaped).
      ASSERT_TRUE(korvane::testing::eventually([&] { return not_running(child->pid()); }));
    }

    const auto started = Clock::now();
    // Standard output was taken above, so communicate has no part in reading it here; what matters
    // is that the deadline still ends the group.
    const RunOutput result = child->communicate(std::nullopt, started + 300ms);
    EXPECT_LT(Clock::now() - started, korvane::testing::kWaitLimit);
    EXPECT_TRUE(result.status.timed_out);
    EXPECT_EQ(result.status.code, row.code);
    EXPECT_EQ(result.status.signal, row.signal);
    EXPECT_TRUE(reaped_or_gone(seen["pid"].get<int>()));
    EXPECT_FALSE(out->read_line().has_value()) << "nobody holds the pipe any more";
    // A grandchild is not ours to wait for, so waitpid cannot tell us about it; its end is polled
    // for instead. It may come slightly later than the child's.
    if (seen.contains("grandchild_pid")) {
      const int grandchild = seen["grandchild_pid"].get<int>();
      EXPECT_TRUE(korvane::testing::eventually([&] { return not_running(grandchild); }));
    }
  }
}

TEST(Child, WaitUntilReturnsAtTheChildsEndOrKillsAtTheDeadline) {
  auto quick = spawn(engine("exit:4"));
  ASSERT_TRUE(quick.ok());
  auto status = quick->wait_until(Clock::now() + korvane::testing::kWaitLimit);
  EXPECT_EQ(status.code, 4);
  EXPECT_FALSE(status.timed_out);

  auto hanging = spawn(engine("hang"));
  ASSERT_TRUE(hanging.ok());
  // try_wait does not block: it gives nothing while the child runs, which also shows that the kill
  // below hits a living process.
  EXPECT_FALSE(hanging->try_wait().has_value());
  status = hanging->wait_until(Clock::now() + 250ms);
  EXPECT_TRUE(status.timed_out);
  EXPECT_EQ(status.signal, SIGKILL);
  // The kill at the deadline includes the reaping, so no zombie is left for a later wait to
  // collect.
  EXPECT_TRUE(reaped_or_gone(hanging->pid()));
  // A repeated wait gives the same answer.
  EXPECT_EQ(hanging->wait().signal, SIGKILL);
}

// A push session: the reader thread reads lines to end of file; another thread cancels.
TEST(Child, KillFromAnotherThreadEndsTheGroupAndTheReaderSeesEndOfFile) {
  struct Row {
    const char* name;
    std::string steps;
    std::optional<int> code, signal;
  };
  const Row rows[] = {
      {"child still running", "grandchild;stdout:ready\\n;hang", {}, SIGKILL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    const auto record = dir.path() / "record.json";
    auto command = engine(row.steps);
    command.env.set("KORVANE_FAKE_ENGINE_RECORD", record.string());
    // Nobody in this test reads error output; a pipe left unread could fill up and block the
    // child.
    command.err = Stdio::Null;
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error();
    // Taken before the Child moves into the reader thread; from then on this handle is how the
    // main thread reaches the process.
    const ChildHandle handle = child->handle();

    std::promise<void> ready;
    // The reader fills lines and status without a lock. That works because the main thread looks
    // at them only after join.
    std::vector<std::string> lines;
    ExitStatus status;
    // The Child moves into the thread, so reading and waiting happen there. mutable is needed
    // because taking the output and waiting change the captured object.
    std::thread reader([&, c = std::move(*child)]() mutable {
      auto out = c.take_output();
      bool announced = false;
      while (auto line = out->read_line()) {
        lines.push_back(*line);
        // A promise can be fulfilled once; a second set_value would throw, so further lines must
        // skip it.
        if (!announced) {
          announced = true;
          ready.set_value();
        }
      }
      status = c.wait();
    });
    ready.get_future().wait();  // the grandchild is recorded before "ready" is printed
    const int grandchild = read_record(record)["grandchild_pid"].get<int>();
    EXPECT_TRUE(handle.kill());
    // The reader's wait reaps the child, so join has to come before the checks on reaped() and on
    // the second kill.
    reader.join();

    EXPECT_EQ(lines, std::vector<std::string>{"ready"});
    EXPECT_EQ(status.code, row.code);
    EXPECT_EQ(status.signal, row.signal);
    EXPECT_TRUE(handle.reaped());
    EXPECT_FALSE(handle.kill()) << "a reaped child's id may belong to someone else now";
    EXPECT_TRUE(reaped_or_gone(handle.pid()));
    EXPECT_TRUE(korvane::testing::eventually([&] { return not_running(grandchild); }));
  }
}

// A child that ends normally but leaves a process holding its outputs (a daemon started the usual
// way, with fork, setsid and fork; a grandchild in its group): every way of reading them ends
// with the child, with all it wrote. What an engine run left is ended by its run mark; what an
// unmarked child left is not ours to end, and keeps nobody waiting either.
TEST(Child, ReadingEndsWithTheChildWhileAProcessItLeftHoldsItsOutputs) {
  enum class Reader { Communicate, ReadLine, ReadAll };
  struct Row {
    const char* name;
    Reader reader;
    const char* leftover;  // the step, and the record's key for its pid
    bool tracked;
    bool ended;  // what the child left is ended with it
  };
  // ended equals tracked in every row: whether the leftover lives on depends on the run mark, not
  // on the way of reading nor on whether it is a daemon or a grandchild.
  const Row rows[] = {
      {"one-shot, daemon", Reader::Communicate, "daemon", true, true},
      {"line reader, daemon", Reader::ReadLine, "daemon", true, true},
      {"read to the end, daemon", Reader::ReadAll, "daemon", true, true},
      {"one-shot, daemon of an unmarked child", Reader::Communicate, "daemon", false, false},
      {"one-shot, grandchild in the group", Reader::Communicate, "grandchild", true, true},
      {"line reader, grandchild in the group of an unmarked child", Reader::ReadLine, "grandchild",
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    const auto record = dir.path() / "record.json";
    auto command = engine(std::string(row.leftover) + ";stdout:first\\n;stdout:last\\n;exit:0");
    command.env.set("KORVANE_FAKE_ENGINE_RECORD", record.string());
    command.track_descendants = row.tracked;
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error();

    // A read that waited for the leftover might never return, so it runs in a task and the main
    // thread can give up on it.
    auto read = std::async(std::launch::async, [&row, c = std::move(*child)]() mutable {
      if (row.reader == Reader::Communicate) {
        const RunOutput output = c.communicate();
        return std::make_pair(output.out, output.status);
      }
      std::string text;
      auto out = c.take_output();
      // read_line drops the line feed, so the loop puts it back; that way all three readers are
      // compared with the same text.
      if (row.reader == Reader::ReadAll) {
        text = out->read_all();
      } else {
        while (auto line = out->read_line()) text += *line + "\n";
      }
      return std::make_pair(text, c.wait());
    });
    const bool ended = read.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    const int leftover = read_record(record).value(std::string(row.leftover) + "_pid", 0);
    // A pid missing from the record comes out as 0, and kill(0, SIGKILL) would hit the test's own
    // process group, so this must stop the test before the next step.
    ASSERT_GT(leftover, 0);
    // The destructor of an async future waits for its task, so without this kill a failed check
    // below would hang on leaving the test. A leftover that is meant to survive its parent is
    // ended here too.
    if (!ended || !row.ended) ::kill(leftover, SIGKILL);  // lets a hanging read end
    ASSERT_TRUE(ended) << "the read waited for what the child left";
    const auto [text, status] = read.get();
    EXPECT_EQ(text, "first\nlast\n");
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(status.timed_out);
    if (row.ended) {
      EXPECT_TRUE(korvane::testing::eventually([&] { return not_running(leftover); }));
    }
  }
}

TEST(Child, WholeLinesFromManyWriterThreadsStayWhole) {
  auto command = engine("echo");
  command.in = Stdio::Pipe;
  command.err = Stdio::Null;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok()) << child.error();
  auto input = child->input();
  ASSERT_NE(input, nullptr);
  auto out = child->take_output();

  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads start; the rest is
    // shared by reference and outlives them.
    writers.emplace_back([&, t] {
      // Longer than the pipe's atomic write size, so only our lock keeps lines whole.
      const std::string line(20000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(input->write_line(line).ok());
    });
  }
  std::map<char, int> seen;
  // The engine echoes until its input ends, so the input must be closed, but not before the last
  // writer is done. A thread of its own does that, because this one has to keep reading.
  std::thread closer([&] {
    for (auto& w : writers) w.join();
    input->close();
  });
  int torn = 0;
  // The 400 lines come to 8,000,400 bytes with their line feeds, more than the pipes hold, so
  // reading has to go on while the writers write.
  while (auto line = out->read_line()) {
    // A whole line is 20000 bytes of a single letter; a mix of two writers has another length or a
    // second letter. The size is checked first, so front() is not reached on an empty line.
    if (line->size() != 20000u || line->find_first_not_of(line->front()) != std::string::npos) {
      ++torn;
      continue;
    }
    ++seen[line->front()];
  }
  closer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(child->wait().success());
  // Together with torn == 0 this shows that no writer's line was lost or doubled.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<char>('a' + t)], kLines);
}

// A child that took one byte of its standard input and then stops reading, so a large write
// stays blocked with the pipe's lock held.
TEST(Child, ClosingDoesNotWaitBehindAWriterBlockedOnAFullPipe) {
  struct Row {
    const char* name;
    bool drop_child;  ///< end it by dropping the Child instead of closing the pipe
  };
  const Row rows[] = {{"close the input", false}, {"drop the child", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Command command;
    command.program = "/bin/sh";
    // After head has taken its byte, exec sleep keeps standard input open without reading it, so
    // the pipe stays full instead of breaking.
    command.args = {"-c", "head -c 1 >/dev/null; echo ready; exec sleep 1000"};
    command.in = Stdio::Pipe;
    command.err = Stdio::Null;
    auto spawned = spawn(command);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    // In an optional, so that one row can end the Child early with reset() while the handle and
    // both pipes stay with the test.
    std::optional<Child> child(std::move(*spawned));
    const ChildHandle handle = child->handle();
    auto input = child->input();
    auto out = child->take_output();

    auto written = std::async(std::launch::async,
                              [&] { return input->write(std::string(4 * 1024 * 1024, 'x')); });
    // The child has its byte: the writer is inside its write, and the rest cannot fit.
    ASSERT_EQ(out->read_line(), std::optional<std::string>("ready"));

    // The close may be what hangs, so it runs in a task of its own and is given a time limit.
    auto closed = std::async(std::launch::async, [&] {
      if (row.drop_child) {
        child.reset();
      } else {
        input->close();
      }
    });
    const bool returned = closed.wait_for(korvane::testing::kWaitLimit) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the close waited for the blocked writer";
    if (!returned) handle.kill();  // frees the writer, so the test can end
    closed.get();
    // The child never read the rest, so in both rows the interrupted write must report an error
    // and not count as done.
    const Status status = written.get();
    EXPECT_FALSE(status.ok());
    if (row.drop_child) {
      EXPECT_TRUE(handle.reaped());
    }
    // In the first row the child is still asleep, and dropping the Child kills and reaps it. In
    // the second row the optional is already empty and this does nothing.
    child.reset();
    EXPECT_TRUE(reaped_or_gone(handle.pid()));
  }
}

TEST(OutputPipe, ReadLineKeepsEverythingButTheLineFeed) {
  auto command = engine("echo");
  command.in = Stdio::Pipe;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  // These 12 bytes fit into the pipe, so writing them before anyone reads the echo cannot block.
  ASSERT_TRUE(child->input()->write("a\nb\r\n\n\xff last").ok());
  // The engine echoes until end of file; with the input left open, the loop below would wait for
  // more after the last line.
  child->input()->close();
  auto out = child->take_output();
  std::vector<std::string> lines;
  while (auto line = out->read_line()) lines.push_back(*line);
  // The carriage return stays, two line feeds in a row give an empty line, and the last piece
  // counts as a line although no line feed ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "", "\xff last"}));
  EXPECT_FALSE(out->read_line().has_value());
  EXPECT_TRUE(child->wait().success());
}

// A pipe written by a thread of the test, read through an OutputPipe with a small line limit.
struct FedPipe {
  // Owns the read end, so resetting it closes that end and lets a blocked writer fail.
  std::unique_ptr<OutputPipe> out;
  std::thread writer;
  FedPipe(std::vector<std::string> pieces, std::size_t max_line) {
    int fds[2];
    // Close-on-exec keeps both ends out of child processes; a copy of the write end in one of them
    // would hold back the end of file.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    out = std::make_unique<OutputPipe>(fds[0], max_line);
    writer = std::thread([fd = fds[1], pieces = std::move(pieces)] {
      for (const auto& piece : pieces) {
        // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
        for (std::size_t done = 0; done < piece.size();) {
          const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
          // SIGPIPE is ignored in this program, so a vanished reader shows up here as -1 and does
          // not end the test. This leaves one piece; those after it fail the same way.
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      }
      ::close(fd);
    });
  }
  // The order matters: joining first could wait forever for a writer stuck on a full pipe that
  // nobody reads.
  ~FedPipe() {
    out.reset();  // the writer's next write fails once nobody reads
    writer.join();
  }
};

TEST(OutputPipe, LinesOverTheLimitAreDroppedAndReadingGoesOn) {
  constexpr std::size_t kLimit = 1024;
  const std::string big(8 * 1024 * 1024, 'x');
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::size_t dropped;
  };
  // The limit does not count the line feed: 1024 letters pass and 1025 are dropped. A dropped line
  // counts once however it arrives, so the two 8 MiB pieces in the third row give 1, and the lines
  // around them still come through.
  const Row rows[] = {
      {"a line exactly at the limit", {std::string(kLimit, 'a') + "\nb\n"}, {std::string(kLimit, 'a'), "b"}, 0},
      {"one byte over, arriving whole", {std::string(kLimit + 1, 'a') + "\nb\n"}, {"b"}, 1},
      {"megabytes without a line end, then lines", {"a\n", big, big, "\nb\nc"}, {"a", "b", "c"}, 1},
      {"a line without end to the end of the output", {"a\n", big}, {"a"}, 1},
      {"two long lines in a row", {big, "\n", big, "\nz\n"}, {"z"}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FedPipe fed(row.pieces, kLimit);
    std::vector<std::string> lines;
    while (auto line = fed.out->read_line()) {
      lines.push_back(*line);
      // At most 66560 bytes may be held after a returned line, although a row can send 16 MiB
      // without a line feed: an overlong line must not stay in the buffer.
      EXPECT_LE(fed.out->held_bytes(), kLimit + 65536);
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(fed.out->dropped_lines(), row.dropped);
  }
}

TEST(OutputPipe, LongLinesComeBackWholeBetweenShortOnes) {
  // Past a few MiB the buffer moves to room of its own: what was read before must move along.
  std::string first(5 * 1024 * 1024 + 17, ' ');
  // A pattern that repeats every 23 bytes does not line up with blocks sized in powers of two, so
  // a piece copied to the wrong place makes the line differ.
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 23);
  const std::string second(9 * 1024 * 1024, 'y');
  // The first long line is sent as 100 bytes and then the rest, so the buffer may already hold its
  // start when the bulk arrives and the buffer has to move.
  FedPipe fed({"a\n", first.substr(0, 100), first.substr(100), "\nb\n", second, "\nc"}, kMaxLineBytes);
  std::vector<std::string> lines;
  while (auto line = fed.out->read_line()) lines.push_back(std::move(*line));
  // Guards the fixed indexes below. The fifth line is the "c" that ends with the output instead of
  // a line feed.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_TRUE(lines[1] == first) << "first long line differs";
  EXPECT_EQ(lines[2], "b");
  EXPECT_TRUE(lines[3] == second) << "second long line differs";
  EXPECT_EQ(lines[4], "c");
}

// The write end stays open, as a child in a session of its own keeps it: only the stop ends the
// wait, and the drain takes what is there without waiting for more.
TEST(OutputPipe, StopEndsABlockedReadAndTheDrainTakesWhatIsThere) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  OutputPipe out(fds[0]);
  const std::string written = "first\nsecond\nhalf";
  // 17 bytes fit into the empty pipe, so a single write takes them whole and no writer thread is
  // needed.
  ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  auto stop = std::make_shared<ReadStop>();
  // Has to be set before the reading loop below: the write end stays open, so without a stop that
  // loop would not end.
  out.stop_when(stop);
  ASSERT_EQ(out.read_line(), std::optional<std::string>("first"));

  std::thread raiser([&] { stop->raise(); });
  // The stop may be raised before or after "second" is read. Both loops therefore add to the same
  // vector, and just the combined result is checked, which holds for either timing.
  std::vector<std::string> lines;
  while (auto line = out.read_line()) lines.push_back(*line);
  raiser.join();
  EXPECT_TRUE(out.stopped());
  // Lets read_line hand out what was already written. "half" then comes as a line without its line
  // feed, although the write end is still open.
  out.drain_after_stop();
  while (auto line = out.read_line()) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"second", "half"}));
  ::close(fds[1]);
}

TEST(Run, CollectingStopsAtTheLimitAndSaysSo) {
  Command endless;
  // yes prints without end, so this child would not finish by itself.
  endless.program = "yes";
  auto result = run(endless);
  ASSERT_TRUE(result.ok()) << result.error();
  // Reaching the limit is no error of run either: the output is cut to exactly kMaxCollectedBytes,
  // overflow tells the caller so, and the child is killed.
  EXPECT_TRUE(result->overflow);
  EXPECT_EQ(result->out.size(), kMaxCollectedBytes);
  EXPECT_EQ(result->status.signal, SIGKILL);

  auto small = run(engine("stdout:ok"));
  ASSERT_TRUE(small.ok());
  EXPECT_FALSE(small->overflow);
}

TEST(Child, WritingToAChildThatLeftFailsInsteadOfEndingTheProgram) {
  // Through run: the child exits without reading; the rest of the input is dropped.
  auto result = run(engine("exit:0"), {.input = std::string(8 * 1024 * 1024, 'x'), .timeout = korvane::testing::kWaitLimit});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->status.code, 0);

  // Through the shared input pipe of a session.
  auto command = engine("exit:0");
  command.in = Stdio::Pipe;
  auto child = spawn(command);
  ASSERT_TRUE(child.ok());
  // Waiting first makes sure that the child's read end is closed, so the write below fails for
  // certain instead of filling the pipe.
  EXPECT_TRUE(child->wait().success());
  Status written = child->input()->write(std::string(1024 * 1024, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
  child->input()->close();
  // A pipe we closed ourselves answers like one the child left, so a late writer has one error
  // text to deal with.
  EXPECT_EQ(child->input()->write_line("late").error(), "Broken pipe (os error 32)");
}

TEST(Child, EveryChildIsReaped) {
  int pid = 0;
  {
    auto child = spawn(engine("hang"));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    // Shows that the pid is a child still to be waited for; without this, the check after the
    // block could pass for a pid that never was ours. The child hangs, so asking does not reap it.
    ASSERT_FALSE(reaped_or_gone(pid));
    // Dropped without a wait: killed and reaped.
  }
  EXPECT_TRUE(reaped_or_gone(pid));

  {
    auto child = spawn(engine("exit:0"));
    ASSERT_TRUE(child.ok());
    // No check like the one above: this child may have ended already, and asking would reap it
    // here in place of the Child's destructor.
    pid = child->pid();
    // Ended on its own and never waited for.
  }
  EXPECT_TRUE(reaped_or_gone(pid));

  auto moved_from = spawn(engine("exit:0"));
  ASSERT_TRUE(moved_from.ok());
  pid = moved_from->pid();
  // The move hands over the process together with the duty to reap it; the wait through the new
  // owner must still give the real exit status.
  Child target = std::move(*moved_from);
  EXPECT_TRUE(target.wait().success());
  EXPECT_TRUE(reaped_or_gone(pid));
}

}  // namespace
}  // namespace korvane::platform
