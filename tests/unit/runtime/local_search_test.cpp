#include "runtime/local_search.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/server_pid.hpp"
#include "runtime/digest.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"
#include "support/speech_fixtures.hpp"
#include "support/updater_fixtures.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;
using korvane::testing::DownloadServer;
using korvane::testing::FakeShell;
using korvane::testing::ScopedTempDir;
using korvane::testing::private_folders;

// Evaluated during static initialisation, so the private folders are in force before the first
// test runs. Only the call matters; the value is not read.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// Tells something only for a pid that is known to have been started, which is why callers take it
// from the record first.
bool process_gone(int pid) { return !platform::read_process_info(pid).has_value(); }

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

class LocalSearchTest : public ::testing::Test {
 protected:
  // The private folders are shared by the tests of this process, so models, programs and state
  // left by an earlier one are cleared before each test.
  void SetUp() override {
    fs::remove_all(private_folders().data / "llama");
    fs::remove_all(private_folders().state);
  }
  // Servers are stopped before their folder goes, since the program they run lies in it. A test
  // that ended before filling servers_ has nothing to stop.
  void TearDown() override {
    if (servers_) stop_local_search(*servers_);
    fs::remove_all(private_folders().data / "llama");
  }

  // Picks new free ports on each call, so two setups within one test do not meet on the same port.
  // The deadline is how long a start waits for a server to become healthy.
  LocalSearchSettings where(std::chrono::milliseconds deadline) const {
    auto s = LocalSearchSettings::from_environment();
    s.embed_port = korvane::testing::free_port();
    s.rerank_port = korvane::testing::free_port();
    s.health_deadline = deadline;
    return s;
  }

  // The stand-in llama-server and, as asked, the two model files. `env` adds behaviour
  // (KORVANE_FAKE_LLAMA_UNHEALTHY[_EMBED|_RERANK]).
  LlamaServers& install(std::map<std::string, std::string> env = {}, bool embed_model = true,
                        bool rerank_model = true,
                        std::chrono::milliseconds deadline = korvane::testing::kWaitLimit) {
    // Replaces the LlamaServers of an earlier call, so a settings reference taken from that call
    // must not be used any more. Tests that call this repeatedly stop their servers first.
    servers_.emplace(where(deadline));
    const auto& s = servers_->settings();
    fs::remove_all(s.data_dir / "llama");  // what an earlier call placed
    // emplace leaves an existing key alone, so a caller that passes its own record path keeps it.
    env.emplace("KORVANE_FAKE_LLAMA_RECORD", record_.string());
    korvane::testing::install_stand_in_llama(s.program(), env);
    fs::create_directories(s.embed_model().parent_path());
    if (embed_model) std::ofstream(s.embed_model()) << "GGUF embed";
    if (rerank_model) std::ofstream(s.rerank_model()) << "GGUF rerank";
    return *servers_;
  }

  // The command lines the stand-in was started with, in order.
  std::vector<json> spawned() const {
    std::vector<json> out;
    std::istringstream lines(korvane::testing::read_file(record_));
    for (std::string line; std::getline(lines, line);) {
      auto value = parse_json(line);
      if (value.ok() && value->contains("argv")) out.push_back(*value);
    }
    return out;
  }
  // Gives one entry per launch in the order of the record, true for a reranker. An embedding start
  // followed by a reranker start reads {false, true}.
  std::vector<bool> reranking() const {
    std::vector<bool> out;
    for (const auto& entry : spawned()) {
      const auto& argv = entry["argv"];
      out.push_back(std::find(argv.begin(), argv.end(), "--reranking") != argv.end());
    }
    return out;
  }
  // Returns the first matching launch, so after a restart it still names the old process. 0 means
  // that no such server was recorded.
  int pid_of(bool rerank) const {
    for (const auto& entry : spawned()) {
      const auto& argv = entry["argv"];
      if ((std::find(argv.begin(), argv.end(), "--reranking") != argv.end()) == rerank) {
        return entry["pid"].get<int>();
      }
    }
    return 0;
  }
  // Whether the stand-in with this pid has written its start line.
  bool recorded(int pid) const {
    const auto lines = spawned();
    return std::any_of(lines.begin(), lines.end(),
                       [pid](const json& entry) { return entry.value("pid", 0) == pid; });
  }

  // Must stay ahead of record_, whose initialiser uses this path; members are initialised in the
  // order of their declaration.
  ScopedTempDir dir_;
  fs::path record_ = dir_.path() / "llama-record.jsonl";
  std::optional<LlamaServers> servers_;
};

settings::Settings providers(const char* embedding, const char* reranker) {
  settings::Settings s;
  s.embedding_provider = embedding;
  s.reranker_provider = reranker;
  return s;
}

TEST_F(LocalSearchTest, StartsBothServersWithTheirCommandLinesAndStopsThem) {
  auto& servers = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "2"}});
  const auto& s = servers.settings();
  EXPECT_EQ(local_search_status(servers).to_json().dump(),
            R"({"binary":true,"embed_model":true,"rerank_model":true,"embed_running":false,"rerank_running":false})");

  ASSERT_TRUE(start_local_search(servers, providers("", "local")).ok())
      << "the embedding provider is not asked";
  const auto lines = spawned();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["argv"], json({"-m", s.embed_model().string(), "--host", "127.0.0.1", "--port",
                                    std::to_string(s.embed_port), "--embedding", "--pooling", "cls"}));
  EXPECT_EQ(lines[1]["argv"], json({"-m", s.rerank_model().string(), "--host", "127.0.0.1", "--port",
                                    std::to_string(s.rerank_port), "--reranking", "--pooling", "rank"}));
  const auto status = local_search_status(servers);
  EXPECT_TRUE(status.embed_running && status.rerank_running);
  EXPECT_TRUE(fs::exists(servers.settings().embed_pid_file()) && fs::exists(servers.settings().rerank_pid_file()));

  // Healthy ports: a second start spawns nothing.
  ASSERT_TRUE(start_local_search(servers, providers("local", "local")).ok());
  EXPECT_EQ(spawned().size(), 2u);

  stop_local_search(servers);
  // The pids come from the copy of the record taken before the stop, as the pid files are expected
  // to be gone too.
  EXPECT_TRUE(process_gone(lines[0]["pid"].get<int>()) && process_gone(lines[1]["pid"].get<int>()));
  EXPECT_FALSE(fs::exists(servers.settings().embed_pid_file()) || fs::exists(servers.settings().rerank_pid_file()));
  stop_local_search(servers);  // twice: nothing to stop
  EXPECT_FALSE(local_search_status(servers).embed_running);
}

TEST_F(LocalSearchTest, WhoIsStartedByTheCommandsAndByTheAutostart) {
  // Each row changes one condition of the first. by_command counts launches, not successes: in the
  // last row the embedding server is launched and recorded, then exits, which gives {false}
  // together with a failed command.
  const struct {
    const char* name;
    const char* embed_health;  ///< the embedding stand-in's health mode
    bool rerank_model;
    const char* reranker_provider;
    std::vector<bool> by_command;  ///< servers spawned by start_local_search (true: reranker)
    bool command_ok;
  } rows[] = {
      {"both wanted", "1", true, "local", {false, true}, true},
      {"reranker model missing", "1", false, "local", {false}, true},
      {"reranker provider not exactly local", "1", true, "Local", {false}, true},
      {"embedding start fails: no reranker", "exit", true, "local", {false}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, reranking() would also list the launches of the rows before.
    fs::remove(record_);
    auto& servers = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY_EMBED", row.embed_health}}, true,
                            row.rerank_model);
    auto started = start_local_search(servers, providers("local", row.reranker_provider));
    EXPECT_EQ(started.ok(), row.command_ok);
    if (!row.command_ok) {
      EXPECT_EQ(started.error(), "Embedding-Server nicht bereit (Timeout)");
    }
    EXPECT_EQ(reranking(), row.by_command);
    // Has to come before the next row, where install() replaces servers_ and deletes the program
    // folder.
    stop_local_search(servers);
  }

  // The autostart tries the reranker even after a failed embedding start.
  fs::remove(record_);
  auto& servers = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY_EMBED", "exit"}});
  autostart_local_search(servers, providers("local", "local"));
  // Waits for the reranker to show up in the status instead of taking the return of the autostart
  // as a sign of readiness. By then both launches are on record, the embedding one first.
  EXPECT_TRUE(korvane::testing::eventually([&] { return local_search_status(servers).rerank_running; }));
  EXPECT_EQ(reranking(), (std::vector<bool>{false, true}));
}

TEST_F(LocalSearchTest, AutostartWantsTheExactProviderAndTheFiles) {
  // Only the embedding model is placed, so the first row expects {true, false} although both
  // providers are "local".
  auto& servers = install({}, true, false);
  const auto& s = servers.settings();
  const struct {
    const char* name;
    settings::Settings settings;
    bool remove_program;
    AutostartPlan plan;
  } rows[] = {
      {"local with the files", providers("local", "local"), false, {true, false}},
      {"capital Local", providers("Local", "local"), false, {false, false}},
      {"blank around local", providers(" local ", ""), false, {false, false}},
      {"ollama", providers("ollama", "local"), false, {false, false}},
      {"no program", providers("local", ""), true, {false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The program is not put back within the loop, so the row that removes it has to stay last.
    if (row.remove_program) fs::remove(s.program());
    const auto plan = autostart_plan(row.settings, s);
    EXPECT_EQ(plan.embed, row.plan.embed);
    EXPECT_EQ(plan.rerank, row.plan.rerank);
  }
  // With the reranker model and the program in place, the provider alone decides: "local" plans
  // the reranker, "none" does not.
  std::ofstream(s.rerank_model()) << "GGUF";
  korvane::testing::install_stand_in_llama(s.program(), {});
  EXPECT_TRUE(autostart_plan(providers("local", "local"), s).rerank);
  EXPECT_FALSE(autostart_plan(providers("local", "none"), s).rerank);

}

TEST_F(LocalSearchTest, StartErrorsAndServersThatDoNotGetReady) {
  {
    auto& servers = install({}, false);
    EXPECT_EQ(start_embedding_server(servers).error(), "Modell nicht vorhanden");
    fs::create_directories(servers.settings().embed_model());  // a folder is no model
    EXPECT_EQ(start_embedding_server(servers).error(), "Modell nicht vorhanden");
    fs::remove(servers.settings().program());
    // Asks for the reranker because its model is present, which leaves the absent program as the
    // only reason to fail.
    EXPECT_EQ(start_reranker_server(servers).error(), "llama-server nicht installiert");
    // embed_model is false even though a folder now exists at that path, so the status asks for a
    // file just as the start does.
    EXPECT_EQ(local_search_status(servers).to_json().dump(),
              R"({"binary":false,"embed_model":false,"rerank_model":true,"embed_running":false,"rerank_running":false})");
    std::ofstream(servers.settings().program()) << "#!/bin/sh\n";  // not executable
    // The file exists, so the check for an installed program passes and the error comes from the
    // launch itself. 13 is EACCES.
    EXPECT_EQ(start_reranker_server(servers).error(),
              "llama-server-Start fehlgeschlagen: Permission denied (os error 13)");
  }

  // A server that never answers keeps loading in its slot; the next start replaces it and
  // stops it first.
  auto& servers = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "never"}}, true, true,
                          std::chrono::milliseconds(1500));
  // The three starts that follow each wait out the whole deadline, which is why this setup uses
  // 1500 ms and not kWaitLimit.
  EXPECT_EQ(start_embedding_server(servers).error(), "Embedding-Server nicht bereit (Timeout)");
  EXPECT_EQ(start_reranker_server(servers).error(), "Reranker-Server nicht bereit (Timeout)");
  // A loaded machine may give up on a server before it has written its first line.
  ASSERT_TRUE(korvane::testing::eventually([&] { return spawned().size() == 2; }));
  // Taken before the next embedding start. The timeout has not ended this process, and the slot
  // still holds it.
  const int first = pid_of(false);
  EXPECT_FALSE(process_gone(first));
  EXPECT_TRUE(servers.embed.holds() && servers.rerank.holds());

  EXPECT_EQ(start_embedding_server(servers).error(), "Embedding-Server nicht bereit (Timeout)");
  // Checked without polling: the old server must already be gone when the replacing start returns.
  EXPECT_TRUE(process_gone(first));
  EXPECT_TRUE(korvane::testing::eventually([&] { return spawned().size() == 3; }));
}

TEST_F(LocalSearchTest, OverlappingStartsSpawnOneServerPerSlot) {
  auto& servers = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "3"}});
  std::vector<std::thread> starts;
  std::vector<std::string> errors(6, "unset");
  // Even numbers start the embedding server and odd ones the reranker, so three threads compete
  // for each slot.
  for (int i = 0; i < 6; ++i) {
    starts.emplace_back([&, i] {
      auto started = i % 2 ? start_reranker_server(servers) : start_embedding_server(servers);
      // Each thread writes only its own element, and the vector got its full size beforehand, so
      // no lock is needed.
      errors[i] = started.ok() ? "" : started.error();
    });
  }
  for (auto& start : starts) start.join();
  EXPECT_EQ(errors, std::vector<std::string>(6, ""));
  auto kinds = reranking();
  // Either slot may launch first, so the order is evened out. {false, true} then means exactly one
  // launch of each kind, while all six calls report success.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<bool>{false, true}));
}

TEST_F(LocalSearchTest, APortAlreadyHealthyIsLeftAloneAndStopLeavesItRunning) {
  ScopedTempDir root;
  // The download server hands out this folder, so the file answers the health request and the port
  // looks like a running server.
  std::ofstream(root.path() / "health") << "ok";
  DownloadServer other(root.path());
  // install() is not used because the port has to be changed before LlamaServers is built from the
  // settings. The local variable hides the method of the same name, hence this->.
  auto where = this->where(korvane::testing::kWaitLimit);
  where.embed_port = port_of(other.url());
  servers_.emplace(where);
  korvane::testing::install_stand_in_llama(where.program(),
                                           {{"KORVANE_FAKE_LLAMA_RECORD", record_.string()}});
  fs::create_directories(where.embed_model().parent_path());
  std::ofstream(where.embed_model()) << "GGUF";

  ASSERT_TRUE(start_embedding_server(*servers_).ok());
  EXPECT_TRUE(spawned().empty());
  // The start succeeded without taking ownership, so the stop that follows has no process to end.
  EXPECT_FALSE(servers_->embed.holds());
  stop_local_search(*servers_);
  // The slot is empty and the status still says running: embed_running follows the answer on the
  // port, not the slot.
  EXPECT_TRUE(local_search_status(*servers_).embed_running);
}

TEST_F(LocalSearchTest, EachStartStopsOnlyItsOwnStaleServerAndNothingForeign) {
  auto& servers = install();
  const auto& s = servers.settings();
  ASSERT_TRUE(start_reranker_server(servers).ok());
  const int reranker = pid_of(true);
  ASSERT_GT(reranker, 0) << "nothing was started: the reranker's port answered already";

  // The earlier run's embedding server, recorded in its pid file: stopped by the next start.
  // Then the same for a record that names a live process which is not our server.
  platform::Command command;
  // Launched by hand with the same program and arguments as a real start, but outside the slots,
  // so the pid file written below is the only link to it.
  command.program = s.program().string();
  command.args = llama_server_args(s.embed_model(), s.embed_port, false);
  // It must not become healthy, or the next start would find a healthy port and leave this server
  // alone.
  command.env.set("KORVANE_FAKE_LLAMA_UNHEALTHY", "never");
  command.out = platform::Stdio::Null;
  command.err = platform::Stdio::Null;
  auto earlier = platform::spawn(command).value();
  // It writes its line before it binds its port. Should it end first, that is told at once,
  // with how; one that never gets that far shows its state (T: stopped).
  std::optional<platform::ExitStatus> ended;
  ASSERT_TRUE(korvane::testing::eventually([&] {
    return recorded(earlier.pid()) || (ended = earlier.try_wait()).has_value();
  })) << "the earlier server wrote no line; its state: '"
      << korvane::testing::process_state(earlier.pid())
      << "'; the record: " << korvane::testing::read_file(record_);
  ASSERT_FALSE(ended) << "the earlier server ended before it wrote its line: " << ended->describe();
  // The record holds the command line as well as the pid. Here the two agree with the live
  // process; further down they do not.
  ASSERT_TRUE(platform::record_server_pid(servers.settings().embed_pid_file(), earlier.pid(),
                                          {command.program, command.args}).ok());
  ASSERT_TRUE(start_embedding_server(servers).ok());
  // The process is a child of this test, so wait() collects it here, and the signal shows that it
  // was killed and did not end by itself.
  EXPECT_EQ(earlier.wait().signal, SIGKILL);
  EXPECT_FALSE(process_gone(reranker)) << "the reranker is not the embedding start's business";

  // Frees the embedding port. A healthy server there would let the next start return before the
  // foreign pid matters.
  stop_local_search(servers);
  platform::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto foreign = platform::spawn(sleeper).value();
  // The pid belongs to sleep while the recorded command line is that of the llama server. The
  // start must notice the mismatch and spare the process.
  ASSERT_TRUE(platform::record_server_pid(servers.settings().embed_pid_file(), foreign.pid(),
                                          {command.program, command.args}).ok());
  ASSERT_TRUE(start_embedding_server(servers).ok());
  // An empty result means that sleep is still running. The test then ends and collects it itself,
  // because no slot holds it.
  EXPECT_FALSE(foreign.try_wait().has_value());
  foreign.kill();
  foreign.wait();
}

// Adds a source for downloads to the base fixture. Tests still call install() and choose there
// which files are already present and which have to be fetched.
class LocalSearchInstallTest : public LocalSearchTest {
 protected:
  void SetUp() override {
    LocalSearchTest::SetUp();
    const auto& root = files_.path();
    // Builds a real archive with a single executable entry. Its script has no commands, so a
    // server started from it exits at once.
    korvane::testing::run_or_fail(
        korvane::testing::python3(),
        {korvane::testing::fixture_path("downloads/make_zip.py").string(),
         (root / llama_release().asset).string(),
         R"([{"name":"build/bin/llama-server","data":"#!/bin/sh\n","mode":"755"}])"});
    // The digest is computed from the archive just built, so the release data matches it whatever
    // bytes the zip tool produced.
    std::ofstream(root / "release-b9949.json")
        << R"({"assets":[{"name":")" << llama_release().asset << R"(","digest":"sha256:)"
        << sha256_file(root / llama_release().asset).value() << R"("}]})";
    model("bge-m3-Q4_K_M.gguf", "GGUF" + std::string(150000, 'e'), true);
    model("bge-reranker-v2-m3-Q4_K_M.gguf", "GGUF" + std::string(120000, 'r'), true);
    web_.emplace(root);
    // All three hosts lead to the one local server, the last through its /redirect path.
    hosts_ = {web_->url(), web_->url(), web_->url("/redirect")};
  }

  // Replaces a served model. Without a digest the .sha256 file must be removed, because SetUp has
  // already written one for the same name.
  void model(const std::string& name, const std::string& bytes, bool digest) {
    // The temporary stream closes at the end of this statement, so the digest below is computed
    // over the complete file.
    std::ofstream(files_.path() / name) << bytes;
    const auto sum = files_.path() / (name + ".sha256");
    if (digest) {
      std::ofstream(sum) << sha256_file(files_.path() / name).value();
    } else {
      fs::remove(sum);
    }
  }

  // Folds neighbouring events of one phase: embed, embed, start becomes {embed, start}. A phase
  // that came back after another would be listed twice, so a wrong order still shows.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& event : shell_.events) {
      EXPECT_EQ(event.name, "local-search-progress");
      if (out.empty() || out.back() != event.payload["phase"]) out.push_back(event.payload["phase"]);
    }
    return out;
  }

  // Needs the llama folder to exist, since the iterator throws otherwise; install() creates it
  // even when no model is wanted.
  void no_part_files() const {
    for (const auto& entry : fs::recursive_directory_iterator(servers_->settings().data_dir / "llama")) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
  }

  // Declared before web_ so that the server is destroyed before the folder it serves.
  ScopedTempDir files_;
  std::optional<DownloadServer> web_;
  DownloadHosts hosts_;
  FakeShell shell_;
};

TEST_F(LocalSearchInstallTest, FetchesWhatIsMissingThenStartsTheServers) {
  auto& servers = install({}, false, false);
  const auto& s = servers.settings();
  fs::remove_all(llama_bin_dir_in(s.data_dir));  // the archive's program replaces the stand-in

  // The unpacked program ends at once, so the start after the downloads fails without waiting
  // out the deadline; the files stay.
  EXPECT_EQ(install_local_search(shell_, servers, true, hosts_).error(),
            "Embedding-Server nicht bereit (Timeout)");
  EXPECT_EQ(phases(), (std::vector<std::string>{"binary", "embed", "rerank", "start"}));
  EXPECT_EQ(shell_.events.back().payload,
            (json{{"phase", "start"}, {"pct", 100}, {"note", "Suche wird gestartet"}}));
  // 4 bytes of "GGUF" and 150000 of filler, as written in SetUp; the reranker has 4 and 120000.
  EXPECT_EQ(korvane::testing::read_file(s.embed_model()).size(), 150004u);
  EXPECT_EQ(korvane::testing::read_file(s.rerank_model()).size(), 120004u);
  no_part_files();

  // Everything present: only "start", and the servers run.
  korvane::testing::install_stand_in_llama(s.program(),
                                           {{"KORVANE_FAKE_LLAMA_RECORD", record_.string()}});
  shell_.events.clear();
  const auto again = install_local_search(shell_, servers, true, hosts_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(phases(), std::vector<std::string>{"start"});
  const auto status = local_search_status(servers);
  EXPECT_TRUE(status.embed_running && status.rerank_running);
}

TEST_F(LocalSearchInstallTest, WithoutTheRerankerARunningRerankerKeepsRunning) {
  auto& servers = install();
  ASSERT_TRUE(start_reranker_server(servers).ok());
  const int reranker = pid_of(true);
  // Leaves one file to fetch, so the phases are "embed" and "start", with neither "binary" nor
  // "rerank".
  fs::remove(servers.settings().embed_model());
  ASSERT_TRUE(install_local_search(shell_, servers, false, hosts_).ok());
  EXPECT_EQ(phases(), (std::vector<std::string>{"embed", "start"}));
  EXPECT_FALSE(process_gone(reranker));
  // The reranker is untouched, not restarted: the pid from before still lives and its slot still
  // holds it.
  EXPECT_TRUE(servers.rerank.holds());
  EXPECT_TRUE(local_search_status(servers).rerank_running);
}

TEST_F(LocalSearchInstallTest, RefusesTamperedAndUnsoundModelsAndLeavesNoFile) {
  const struct {
    const char* name;
    std::string bytes;
    bool digest;
    std::string error_start;
  } rows[] = {
      {"digest named, file changed", "", true, "Checksumme stimmt nicht: "},
      {"no digest, no magic", "NOPE" + std::string(1000, 'x'), false,
       "Download fehlgeschlagen (Sprachmodell fuer die Suche wird geladen (~440 MB))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& servers = install({}, false, false);
    const auto file = files_.path() / "bge-m3-Q4_K_M.gguf";
    if (row.digest) {
      model("bge-m3-Q4_K_M.gguf", "GGUF original", true);
      // Overwrites the model after its digest was written for "GGUF original", so the two no
      // longer match although the magic is intact.
      std::ofstream(file) << "GGUF tampered!";
    } else {
      model("bge-m3-Q4_K_M.gguf", row.bytes, false);
    }
    shell_.events.clear();
    const auto installed = install_local_search(shell_, servers, true, hosts_);
    ASSERT_FALSE(installed.ok());
    // A match at position 0 means that the message begins with the expected text; what follows it
    // is left open.
    EXPECT_EQ(installed.error().rfind(row.error_start, 0), 0u) << installed.error();
    EXPECT_FALSE(fs::exists(servers.settings().embed_model()));
    EXPECT_FALSE(fs::exists(servers.settings().rerank_model())) << "nothing after the failure";
    no_part_files();
    // No launch is recorded, so a failed download ends the install before the start phase.
    EXPECT_TRUE(spawned().empty());
  }

  // A model without a digest counts only over HTTPS: over plain HTTP even one with the magic is
  // refused.
  auto& servers = install({}, false, true);
  model("bge-m3-Q4_K_M.gguf", "GGUF unchecked", false);
  const auto unchecked = install_local_search(shell_, servers, false, hosts_);
  ASSERT_FALSE(unchecked.ok());
  EXPECT_EQ(unchecked.error(),
            "Download fehlgeschlagen (Sprachmodell fuer die Suche wird geladen (~440 MB)): Adresse nicht erlaubt "
            "(nur HTTPS)");
  EXPECT_FALSE(fs::exists(servers.settings().embed_model()));
}

TEST_F(LocalSearchInstallTest, OverlappingInstallsRunOnceAndShareTheResult) {
  // The reranker model is present and the calls do not ask for the reranker, which leaves one
  // model to download and one server to start.
  auto& servers = install({{"KORVANE_FAKE_LLAMA_UNHEALTHY", "2"}}, false, true);
  std::vector<std::thread> calls;
  std::vector<std::string> errors(3, "unset");
  for (int i = 0; i < 3; ++i) {
    calls.emplace_back([&, i] {
      auto installed = install_local_search(shell_, servers, false, hosts_);
      errors[i] = installed.ok() ? "" : installed.error();
    });
  }
  for (auto& call : calls) call.join();
  EXPECT_EQ(errors, std::vector<std::string>(3, ""));
  const auto log = web_->requests();
  std::size_t gets = 0;
  const std::string get = "GET /gpustack/bge-m3-GGUF/";
  // Moves on by one character after each hit, so every request for the embedding model in the log
  // is counted.
  for (std::size_t at = log.find(get); at != std::string::npos; at = log.find(get, at + 1)) {
    ++gets;
  }
  // Three callers, one download and one launch: the calls that did not do the work still report
  // its success.
  EXPECT_EQ(gets, 1u) << log;
  EXPECT_EQ(spawned().size(), 1u);
}

}  // namespace
}  // namespace korvane::runtime
