/*
 * Checks the record that lets a later start find and end a server left running. record_server_pid
 * writes it, and stop_stale_server kills the process only when the record, the live process and
 * the expected identity agree. A real /bin/sleep plays the server, because the comparison needs a
 * live process. The record is expected to be gone afterwards, whether the process was killed or
 * spared.
 */
#include "platform/server_pid.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using korvane::testing::ScopedTempDir;
using korvane::testing::read_file;

// One word may stand before the program, as when an interpreter runs a script; with "sh python3"
// in front there are two and the match fails. The arguments after the program must be exactly the
// expected ones, with none added.
TEST(ServerPid, ArgumentVectorMatchesOnlyTheProgramWithExactlyItsArguments) {
  const ServerIdentity id{"/d/llama-server", {"-m", "/d/model.gguf"}};
  const struct {
    const char* name;
    std::vector<std::string> argv;
    bool matches;
  } rows[] = {
      {"the program itself", {"/d/llama-server", "-m", "/d/model.gguf"}, true},
      {"behind an interpreter", {"python3", "/d/llama-server", "-m", "/d/model.gguf"}, true},
      {"another model", {"/d/llama-server", "-m", "/d/other.gguf"}, false},
      {"one argument more", {"/d/llama-server", "-m", "/d/model.gguf", "--port", "1"}, false},
      {"another program", {"/x/llama-server", "-m", "/d/model.gguf"}, false},
      {"two wrappers", {"sh", "python3", "/d/llama-server", "-m", "/d/model.gguf"}, false},
      {"empty", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(argv_matches(row.argv, id), row.matches);
  }
}

class ServerPidTest : public ::testing::Test {
 protected:
  // The 30 seconds limit how long a child that no test kills can live.
  Child start() {
    Command command;
    command.program = "/bin/sleep";
    command.args = {"30"};
    command.out = Stdio::Null;
    command.err = Stdio::Null;
    auto child = spawn(command).value();
    // Until the child has exec'd, /proc still shows the test program's command line.
    const auto cmdline = "/proc/" + std::to_string(child.pid()) + "/cmdline";
    // rfind with position 0 tries only the start of the text, so this asks whether the command
    // line begins with /bin/sleep.
    EXPECT_TRUE(korvane::testing::eventually(
        [&] { return read_file(cmdline).rfind("/bin/sleep", 0) == 0; }));
    return child;
  }
  bool alive(Child& child) { return !child.try_wait().has_value(); }

  ScopedTempDir dir_;
  // Members are initialized in order of declaration, so dir_ has to stay above file_.
  fs::path file_ = dir_.path() / "server.pid";
  ServerIdentity identity_{"/bin/sleep", {"30"}};
};

TEST_F(ServerPidTest, KillsTheRecordedServerWhenItIsStillTheSameOne) {
  auto child = start();
  ASSERT_TRUE(record_server_pid(file_, child.pid(), identity_).ok());
  EXPECT_TRUE(stop_stale_server(file_, identity_));
  EXPECT_TRUE(korvane::testing::eventually([&] { return !alive(child); }));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ServerPidTest, AStaleOrForeignRecordIsRemovedAndNothingKilled) {
  auto child = start();
  ASSERT_TRUE(record_server_pid(file_, child.pid(), identity_).ok());
  auto record = parse_json(read_file(file_)).value();

  // Writes the file anew for each case, since a refused record is removed too.
  const auto forged = [&](json changed) {
    std::ofstream(file_) << dump_compact(changed);
    return stop_stale_server(file_, identity_);
  };
  json other_start = record;
  // Same pid but another start time, as when the system has given an ended server's pid to a new
  // process.
  other_start["start_time"] = record["start_time"].get<std::uint64_t>() + 1;
  EXPECT_FALSE(forged(other_start));
  json other_args = record;
  other_args["args"] = {"31"};
  EXPECT_FALSE(forged(other_args));
  EXPECT_FALSE(forged(json{{"pid", "not a number"}}));
  // Half a record is not valid JSON and must count as no record.
  std::ofstream(file_) << "{ torn";
  EXPECT_FALSE(stop_stale_server(file_, identity_));
  // Expected arguments of another server: the running one stays.
  std::ofstream(file_) << dump_compact(record);
  EXPECT_FALSE(stop_stale_server(file_, ServerIdentity{"/bin/sleep", {"40"}}));

  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(alive(child));
  EXPECT_FALSE(stop_stale_server(file_, identity_));  // no file at all
}

}  // namespace
}  // namespace korvane::platform
