#include "audio/speech_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/server_pid.hpp"
#include "settings/engine_env.hpp"
#include "speech_fixture.hpp"
#include "support/scoped_env.hpp"

namespace korvane::audio {
namespace {

using korvane::testing::private_folders;
using testing::SpeechTest;
namespace fs = std::filesystem;

[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// Gone means that no process information can be read for the pid; a pid already reused by another
// process would count as still there.
bool process_gone(int pid) { return !platform::read_process_info(pid).has_value(); }

// How many live processes run `program` (directly or behind an interpreter).
int running_from(const fs::path& program) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Under /proc only the names made of digits are processes; this also keeps std::stoi from
    // throwing on the others.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto info = platform::read_process_info(std::stoi(name));
    // A process may end between the listing and this read, so a missing answer is skipped.
    if (!info) continue;
    // Started directly, the program is argv[0]; behind an interpreter it is argv[1]. Later
    // arguments are ignored, so a process that merely mentions the path is not counted.
    for (std::size_t i = 0; i < info->argv.size() && i < 2; ++i) {
      if (info->argv[i] == program.string()) ++count;
    }
  }
  return count;
}

// The tests' variables move the server only where the program opens its test doors; then the
// engine's "bundled" thinking server is looked for on the port the server actually uses.
TEST(SpeechServerSettings, TheTestPortIsReadOnlyThroughTheTestDoorAndTheEngineFollowsIt) {
  korvane::testing::ScopedEnv env;
  env.set("KORVANE_SPEECH_PORT", "41234").set("KORVANE_SPEECH_HEALTH_DEADLINE_MS", "5000");
  settings::Settings bundled;
  bundled.gbrain_profiles.emplace_back();
  bundled.gbrain_profiles.back().id = "local";
  bundled.gbrain_profiles.back().url = "stdio:/opt/gbrain serve";
  bundled.synthesis_provider = "bundled";
  // Builds the engine environment anew on each call, so it shows the port in force at that moment.
  // A missing variable gives an empty string, which fails the comparison instead of the lookup.
  const auto thinking_url = [&] {
    for (const auto& [name, value] : settings::engine_env_for_profile(bundled, "", {})) {
      if (name == "OPENROUTER_BASE_URL") return value;
    }
    return std::string();
  };

  // Both variables are already set here, yet a fresh server must keep its defaults until the test
  // door is applied.
  TranscribeServer server;
  EXPECT_EQ(server.settings().port, kSpeechPort);
  EXPECT_EQ(server.settings().health_deadline, std::chrono::seconds(180));
  EXPECT_EQ(thinking_url(), "http://127.0.0.1:8768/v1");

  apply_e2e_speech_settings(server);
  EXPECT_EQ(server.settings().port, 41234);
  EXPECT_EQ(server.settings().health_deadline, std::chrono::milliseconds(5000));
  EXPECT_EQ(thinking_url(), "http://127.0.0.1:41234/v1");
  // The thinking port lives outside the server object, so without this reset 41234 would remain
  // for later tests in the same process.
  settings::set_local_thinking_port(kSpeechPort);
}

TEST_F(SpeechTest, StatusLooksAtTheFilesAndAtWhateverAnswersThePort) {
  // Program without models: the last argument leaves both model files out so that the test can add
  // them one at a time.
  auto& server = install({}, korvane::testing::kWaitLimit, false);
  const auto& s = server.settings();
  EXPECT_EQ(transcribe_status(server).to_json().dump(), R"({"binary":true,"model":false,"running":false})");

  fs::create_directories(s.model());  // a folder of that name is no model
  std::ofstream(s.encoder()) << "GGUF";
  EXPECT_FALSE(transcribe_status(server).model);
  EXPECT_EQ(ensure_transcribe_server(server).error(), "Transkriptions-Modell nicht vorhanden");
  // With the folder gone there is nothing under the model's name, and the answer must be the same
  // as for the folder.
  fs::remove(s.model());
  EXPECT_EQ(ensure_transcribe_server(server).error(), "Transkriptions-Modell nicht vorhanden");
  std::ofstream(s.model()) << "GGUF";
  // The model and encoder are now in place, so the error below can only come from the missing
  // program.
  fs::remove(s.program());
  EXPECT_EQ(transcribe_status(server).to_json().dump(), R"({"binary":false,"model":true,"running":false})");
  EXPECT_EQ(ensure_transcribe_server(server).error(), "llama-server nicht installiert");

  // Any server answering 200 on the port counts as running, and a start then spawns nothing.
  korvane::testing::ScopedTempDir root;
  std::ofstream(root.path() / "health") << "ok";
  korvane::testing::DownloadServer other(root.path());
  // A copy, so changing the port leaves the installed server's own settings alone.
  auto settings = s;
  settings.port = static_cast<std::uint16_t>(std::stoi(other.url().substr(other.url().rfind(':') + 1)));
  TranscribeServer answering(settings);
  EXPECT_TRUE(transcribe_status(answering).running);
  EXPECT_TRUE(ensure_transcribe_server(answering).ok());
  EXPECT_TRUE(records("argv").empty());
}

TEST_F(SpeechTest, OverlappingStartsSpawnOneServerWithTheFixedCommandLine) {
  auto& server = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "2"}});
  std::vector<std::thread> starts;
  // The start value "unset" exposes a thread that never stored a result. The vector keeps its size
  // and each thread writes only its own element, so no lock is needed.
  std::vector<std::string> errors(4, "unset");
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop changes it while the threads are running.
    starts.emplace_back([&, i] {
      auto started = ensure_transcribe_server(server);
      errors[i] = started.ok() ? "" : started.error();
    });
  }
  // Joining first makes the threads' writes to errors visible to the comparison below.
  for (auto& start : starts) start.join();
  EXPECT_EQ(errors, std::vector<std::string>(4, ""));
  const auto spawned = records("argv");
  ASSERT_EQ(spawned.size(), 1u);
  const auto& s = server.settings();
  EXPECT_EQ(spawned[0]["argv"], json({"-m", s.model().string(), "--mmproj", s.encoder().string(), "--host",
                                      "127.0.0.1", "--port", std::to_string(s.port), "-c", "8192", "-ngl",
                                      "99", "--no-webui", "--jinja"}));
  EXPECT_TRUE(transcribe_status(server).running);
  EXPECT_TRUE(fs::exists(s.pid_file()));

  // A start while it answers costs one probe and spawns nothing.
  EXPECT_TRUE(ensure_transcribe_server(server).ok());
  EXPECT_EQ(records("argv").size(), 1u);

  stop_transcribe_server(server);
  // Checked without waiting: by the time stop returns, the process must already be gone.
  EXPECT_TRUE(process_gone(spawned[0]["pid"].get<int>()));
  EXPECT_FALSE(fs::exists(s.pid_file()));
  EXPECT_FALSE(transcribe_status(server).running);
  stop_transcribe_server(server);  // an empty slot: nothing happens
}

TEST_F(SpeechTest, AServerThatNeverGetsReadyIsStoppedAtTheDeadline) {
  auto& server = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "never"}}, std::chrono::milliseconds(1500));
  EXPECT_EQ(ensure_transcribe_server(server).error(), "Transkriptions-Server nicht bereit (Timeout)");
  // Killed at once, whether or not it got as far as listening.
  EXPECT_EQ(running_from(server.settings().program()), 0);
  // A failed start must not leave a pid record behind for a later run to act on.
  EXPECT_FALSE(fs::exists(server.settings().pid_file()));
}

TEST_F(SpeechTest, TheWaitEndsWhenTheServerHasExited) {
  // A deadline far beyond the test's own limit: only the early end lets this test finish.
  auto& server = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "exit"}}, std::chrono::hours(1));
  // The text is the same as for a real timeout, so the message cannot tell the two apart; only the
  // early return does.
  EXPECT_EQ(ensure_transcribe_server(server).error(), "Transkriptions-Server nicht bereit (Timeout)");
}

TEST_F(SpeechTest, AServerLeftByAnEarlierRunIsStoppedOnlyWhenItIsStillThatServer) {
  auto& server = install();
  const auto& s = server.settings();
  // The earlier run's server: the same program and arguments, hanging on the port.
  const auto leftover = [&] {
    // The record keeps growing during the test, so the helper counts the launches so far and then
    // waits for one more, which proves that the new process is really up.
    const auto before = records("argv").size();
    platform::Command command;
    command.program = s.program().string();
    command.args = speech_server_args(s);
    // Never healthy, so the start below cannot mistake the leftover for a running server and leave
    // it alone.
    command.env.set("KORVANE_FAKE_LLAMA_UNHEALTHY", "never");
    command.out = platform::Stdio::Null;
    command.err = platform::Stdio::Null;
    auto child = platform::spawn(command).value();
    EXPECT_TRUE(korvane::testing::eventually([&] { return records("argv").size() == before + 1; }));
    return child;
  };
  auto earlier = leftover();
  ASSERT_TRUE(platform::record_server_pid(s.pid_file(), earlier.pid(),
                                          {s.program().string(), speech_server_args(s)}).ok());
  ASSERT_TRUE(ensure_transcribe_server(server).ok());
  // The leftover is this test's own child, so waiting on it both reaps it and tells which signal
  // ended it.
  const auto status = earlier.wait();
  EXPECT_EQ(status.signal, SIGKILL);
  // Frees the port for the second leftover.
  stop_transcribe_server(server);

  // A record naming another process (here: a recycled pid with another start) kills nothing.
  auto unrelated = leftover();
  {
    // The pid, program and arguments all match the live process; only start_time 1 does not. The
    // start time alone must therefore be enough to spare it.
    std::ofstream(s.pid_file()) << json{{"pid", unrelated.pid()}, {"start_time", 1},
                                        {"program", s.program().string()}, {"args", speech_server_args(s)}}.dump();
  }
  EXPECT_EQ(ensure_transcribe_server(server).error(), "Transkriptions-Server nicht bereit (Timeout)")
      << "the port stays taken by the unrelated process";
  // No exit status yet means that the process is still running.
  EXPECT_FALSE(unrelated.try_wait().has_value());
  // Nothing else ends this process, so the test kills and reaps it itself.
  unrelated.kill();
  unrelated.wait();
}

}  // namespace
}  // namespace korvane::audio
