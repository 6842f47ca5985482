#include "settings/commands.hpp"

#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_tables.hpp"
#include "brain/engine_check.hpp"
#include "platform/os.hpp"
#include "settings/document.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "test_support.hpp"

namespace korvane::settings {
namespace {

using testing::FixedSource;
using testing::read_file;
using testing::TempFolder;
namespace fs = std::filesystem;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// The mask keeps the permission bits and drops the file type. A file that cannot be read by stat
// gives 0, so a missing file fails the comparison with 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A settings folder of its own, the machine's defaults fixed, and the stand-in engine.
class SettingsCommands : public ::testing::Test {
 protected:
  // The engine behaves as `steps` says (see the stand-in's header) and records its run.
  CommandSite site(const std::string& steps = "", const std::string& name = "python") {
    CommandSite s;
    s.settings_file = file_;
    s.defaults = &defaults_;
    s.run_check = engine_at(
        korvane::testing::stand_in_interpreter(folder_.path(), name, steps, record(name)).string());
    return s;
  }

  EngineCheck engine_at(const std::string& interpreter) {
    brain::EngineLocation engine;
    engine.env = engine_lookup(interpreter);
    return brain::engine_check_at(engine);
  }

  // The engine is located through these three variables and nothing else, so ZIRA variables set on
  // the host have no effect on a test. PATH alone is taken from the real environment, or is empty
  // when that has none.
  platform::EnvLookup engine_lookup(const std::string& interpreter) {
    std::map<std::string, std::string> vars = {
        {"VAVAZI_ZIRA_PYTHON", interpreter},
        {"VAVAZI_ZIRA_SCRIPT", korvane::testing::engine_script().string()},
        {"PATH", platform::env_text("PATH").value_or("")}};
    // The map is captured by value because the lookup is used long after this function has
    // returned.
    return [vars](const char* key) -> std::optional<std::string> {
      const auto it = vars.find(key);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  // One call through the dispatcher serving the settings table for `where`.
  core::CommandResult call(const std::string& command, const json& args, const CommandSite& where) {
    // The dispatcher is given the table's address, so the table has to stay alive until dispatch
    // has returned.
    const core::CommandTable table = settings_commands_at(where);
    const core::Dispatcher dispatcher({&table});
    core::AppHandle caller = app_.handle;  // one per call, as the bridge does
    auto answer = dispatcher.dispatch(caller, core::Call{command, args, "main"});
    // No answer means that no table knows the command. It becomes an ordinary failure, so a
    // misspelt name shows up as a failed assertion with its text.
    if (!answer) return fail("unknown command " + command);
    return std::move(*answer);
  }

  fs::path record(const std::string& name = "python") const { return folder_ / (name + ".record.json"); }

  // Gives null while the record is missing or cannot be parsed, so a test may poll it: contains()
  // on null is simply false.
  json recorded(const std::string& name = "python") const {
    auto value = parse_json(read_file(record(name)));
    return value.ok() ? *value : json();
  }

  TempFolder folder_;
  // Built from folder_, as defaults_ is from fixed_, so the order of these members matters. The
  // Korvane folder is not created here, and the tests can tell whether a command wrote anything.
  fs::path file_ = folder_ / "Korvane" / "settings.json";
  FixedSource fixed_;
  DefaultsSource defaults_ = fixed_.source();
  korvane::testing::AppFixture app_;
};

json as_arg(const Settings& settings) { return json(settings_to_json(settings)); }

// A record as the page would send it: one local and one remote knowledge base, Claude and Azure
// endpoints bound for processing.
Settings edited() {
  Settings s;
  // The fields are filled by position. The first profile is the default one, which the connection
  // test falls back to for an unknown id.
  s.gbrain_profiles = {GbrainProfile{"gbrain-default", "Lokal", "stdio:/opt/gbrain serve", "", "", "", "", "", "", false},
                       GbrainProfile{"team", "Team", "https://team.example/mcp", "team-token", "", "", "", "", "", false}};
  // Three endpoints, but just the first two become model profiles when the older fields are
  // derived; openai-main is there to be left out.
  s.ai_endpoints = {AiEndpoint{"claude-main", "Claude", "claude", "", "sk-claude", "", "sonnet"},
                    AiEndpoint{"azure-main", "Azure", "azure", "https://r.openai.azure.com", "az-key", "", "gpt-4o"},
                    AiEndpoint{"openai-main", "OpenAI", "openai", "https://api.example/v1", "sk-openai", "", "gpt"}};
  s.scope_processing = {"claude-main", "sonnet"};
  // Planted to be thrown away: no endpoint stands behind this profile, so saving must drop it, and
  // a model test must not find it.
  s.llm_profiles = {LlmProfile{"sent-only", "Sent", "claude", "opus", "sk-sent", "", "", "", ""}};
  s.default_profile = "sent-only";
  return s;
}

// Asks the table the program really uses, not the test's own, whether the names are registered.
// The commands are not run.
TEST(SettingsCommandTable, TheProgramServesTheSettingsCommands) {
  const core::Dispatcher dispatcher(app::program_command_tables());
  for (const char* name : {"get_settings", "settings_folder", "save_settings", "test_connection", "test_ai"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(dispatcher.knows(name));
  }
}

TEST_F(SettingsCommands, TheFolderIsTheOneTheSettingsAreIn) {
  auto folder = call("settings_folder", json::object(), site());
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, json(file_.parent_path().string()));
}

TEST_F(SettingsCommands, SavedSettingsComeBackFromDisk) {
  // No settings file exists yet, so this read answers with the defaults and also writes them to
  // disk.
  auto first = call("get_settings", json::object(), site());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["language"], "system");
  EXPECT_EQ(first->begin().key(), "schema_version") << "the record keeps its declared order";
  EXPECT_TRUE(fs::exists(file_)) << "the first read creates the document";

  // The whole record is sent back with two values changed, because a save replaces the record and
  // does not merge into it.
  json changed = *first;
  changed["language"] = "fr";
  changed["auto_push_seconds"] = 15;
  auto saved = call("save_settings", json{{"settings", changed}}, site());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, json(nullptr));
  // The file can hold access keys, so only its owner may read and write it.
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_NE(read_file(file_).find("\"language\": \"fr\""), std::string::npos);

  // site() builds a new table for each call, so nothing is carried over in memory and these values
  // come from the file.
  auto again = call("get_settings", json::object(), site());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["language"], "fr");
  EXPECT_EQ((*again)["auto_push_seconds"], 15);
  changed["embedding_provider"] = "none";  // derived on save from the empty embeddings binding
  EXPECT_EQ(json(*again), changed) << "the same members, whatever their order";
}

TEST_F(SettingsCommands, SaveStoresTheWholeNormalizedRecord) {
  struct Row {
    const char* name;
    json settings;
    std::function<void(const Settings&)> check;
  };
  // Sends an old version number together with a key of that time, to show that a save does not run
  // the migration for old documents.
  json version_three = as_arg(edited());
  version_three["schema_version"] = 3;
  version_three["gbrain_url"] = "https://legacy.example";  // a key of old documents: not migrated
  // In the second row version 3 is stored as 8, and gbrain_url adds no third profile to the two
  // that were sent. In the last row three endpoints give two model profiles, and default_profile
  // changes from the sent "sent-only" to "claude-main".
  const Row rows[] = {
      {"missing keys take their defaults",
       json{{"language", "it"}},
       [](const Settings& s) {
         EXPECT_EQ(s.language, "it");
         EXPECT_EQ(s.auto_push_seconds, 60u);
         ASSERT_EQ(s.gbrain_profiles.size(), 1u);
         EXPECT_EQ(s.gbrain_profiles[0].url, testing::kStdioUrl);
         EXPECT_EQ(s.watch_folders.at(0).path, "/home/anna/Korvane Inbox");
       }},
      {"any schema version is stored as 8 without migration", version_three,
       [](const Settings& s) {
         EXPECT_EQ(s.schema_version, 8u);
         ASSERT_EQ(s.gbrain_profiles.size(), 2u);
         EXPECT_EQ(s.gbrain_profiles[1].url, "https://team.example/mcp");
       }},
      {"older AI fields are derived from the endpoints, not taken as sent", as_arg(edited()),
       [](const Settings& s) {
         ASSERT_EQ(s.llm_profiles.size(), 2u);
         EXPECT_EQ(s.llm_profiles[0].id, "claude-main");
         EXPECT_EQ(s.llm_profiles[0].anthropic_api_key, "sk-claude");
         EXPECT_EQ(s.llm_profiles[1].azure_api_key, "az-key");
         EXPECT_EQ(s.default_profile, "claude-main");
         EXPECT_EQ(s.embedding_provider, "none");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto saved = call("save_settings", json{{"settings", row.settings}}, site());
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The stored text is read back with the document reader and the same defaults, so the checks
    // see what is on disk and not what the command answered.
    auto stored = settings_from_document_text(read_file(file_), defaults_);
    ASSERT_TRUE(stored.ok()) << stored.error();
    row.check(*stored);
  }
}

TEST_F(SettingsCommands, ArgumentsThatCannotBeReadAreRefusedBeforeAnythingRuns) {
  const json good = as_arg(edited());
  struct Row {
    const char* name;
    // A function instead of plain arguments, because the rows differ in command and argument shape
    // as well as in values.
    std::function<core::CommandResult(const CommandSite&)> call;
    std::string error;
  };
  // The texts are compared in full, command and argument name included. 70000 is refused because a
  // u16 ends at 65535. The last row has two faults, no settings and a number as profile, and the
  // error names the settings: they are read first.
  const Row rows[] = {
      {"save without settings", [this](const CommandSite& s) { return call("save_settings", json::object(), s); },
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save with arguments that are no object",
       [this](const CommandSite& s) { return call("save_settings", json::array(), s); },
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save with null settings",
       [this](const CommandSite& s) { return call("save_settings", json{{"settings", nullptr}}, s); },
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
      {"save with a number out of range",
       [this](const CommandSite& s) {
         return call("save_settings", json{{"settings", {{"mcp_http_port", 70000}}}}, s);
       },
       "invalid args `settings` for command `save_settings`: invalid value: integer `70000`, expected u16"},
      {"connection test without profile",
       [&, this](const CommandSite& s) { return call("test_connection", json{{"settings", good}}, s); },
       "invalid args `profile` for command `test_connection`: command test_connection missing required key profile"},
      {"model test with a number as profile",
       [&, this](const CommandSite& s) { return call("test_ai", json{{"settings", good}, {"profile", 5}}, s); },
       "invalid args `profile` for command `test_ai`: invalid type: integer `5`, expected a string"},
      {"settings are read before the profile",
       [this](const CommandSite& s) { return call("test_ai", json{{"profile", 5}}, s); },
       "invalid args `settings` for command `test_ai`: command test_ai missing required key settings"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = row.call(site());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), row.error);
    // The rows share one folder, so this also covers the rows before: a file written by any of
    // them would still be there.
    EXPECT_FALSE(fs::exists(file_)) << "nothing written";
    EXPECT_FALSE(fs::exists(record())) << "no engine started";
  }
}

TEST_F(SettingsCommands, AConnectionTestWithoutAnAddressSaysSoWithoutTheEngine) {
  // An address of blanks is treated like an empty one.
  for (const char* url : {"", "   "}) {
    SCOPED_TRACE(url);
    Settings settings = edited();
    settings.gbrain_profiles[1].url = url;
    auto answer = call("test_connection", json{{"settings", as_arg(settings)}, {"profile", "team"}}, site());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kMissingBrainUrl);
    EXPECT_FALSE(fs::exists(record())) << "no engine started";
  }
  // With no profiles left there is no default to fall back to either, and the answer is the same
  // text as for an empty address.
  Settings none = edited();
  none.gbrain_profiles.clear();
  auto answer = call("test_connection", json{{"settings", as_arg(none)}, {"profile", "team"}}, site());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kMissingBrainUrl);
}

TEST_F(SettingsCommands, ConnectionTestAnswersWithTheEnginesOutput) {
  struct Row {
    const char* name;
    std::string steps;
    std::string profile;
    std::optional<std::string> reply;  // none: rejected with `error`
    std::string error;
  };
  // On success the reply is the trimmed standard output, which may be empty. On failure the
  // trimmed standard error is the text; standard output is used when that is empty, and with
  // neither the error is empty too. In the first failure row both streams have text, and "partial"
  // does not appear. Being ended by a signal counts as a failure like exit code 1.
  const Row rows[] = {
      {"success", "", "team", "connected: https://team.example/mcp", ""},
      {"unknown profile falls back to the default", "", "nope", "connected: stdio:/opt/gbrain serve", ""},
      {"exit 0 without output", "exit:0", "team", "", ""},
      {"failure with standard error", "stdout:  partial \\n;stderr:\\n  Verbindung abgelehnt \\n;exit:1", "team",
       std::nullopt, "Verbindung abgelehnt"},
      {"failure with standard output only", "stdout:  only output \\n;exit:1", "team", std::nullopt,
       "only output"},
      {"failure without any output", "exit:1", "team", std::nullopt, ""},
      {"ended by a signal", "stderr:killed;kill-self:9", "team", std::nullopt, "killed"},
      {"invalid UTF-8 becomes U+FFFD", "stdout:ok \\xFF\\n;exit:0", "team", "ok " + kFffd, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = call("test_connection", json{{"settings", as_arg(edited())}, {"profile", row.profile}},
                                          site(row.steps));
    if (row.reply) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, json(*row.reply));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), row.error);
    }
    // The address and token are not on the command line; the engine gets them through its
    // environment, as the checks after the loop show.
    EXPECT_EQ(recorded()["argv"], json::array({"--check"}));
    EXPECT_FALSE(fs::exists(file_)) << "a test never writes the settings";
  }

  // The check keeps the program's own folder and environment: no engine base variables.
  ASSERT_TRUE(call("test_connection", json{{"settings", as_arg(edited())}, {"profile", "team"}}, site()).ok());
  const json run = recorded();
  EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::current_path());
  EXPECT_EQ(run["env"]["GBRAIN_TOKEN"], "team-token");
  EXPECT_FALSE(run["env"].contains("KORVANE_BUNDLE_ID"));
  // The engine leads a process group of its own, so a signal to the negative process id reaches it
  // and its children but not the test. The hanging test depends on this.
  EXPECT_EQ(run["pgid"], run["pid"]);
}

TEST_F(SettingsCommands, ModelTestRunsTheDerivedProfile) {
  struct Row {
    const char* name;
    std::string steps;
    std::string profile;
    std::optional<std::string> reply;
    std::string error;
  };
  // Profiles are looked up among those derived from the endpoints. An unknown id is an error here,
  // whereas the connection test falls back to the default, and blanks around an id are not
  // trimmed.
  const Row rows[] = {
      {"Claude endpoint", "", "claude-main", "model ok: claude sonnet", ""},
      {"Azure endpoint", "", "azure-main", "model ok: azure gpt-4o", ""},
      {"a profile only the page sent", "", "sent-only", std::nullopt, "Profil nicht gefunden"},
      {"ids compare exactly: case", "", "Claude-main", std::nullopt, "Profil nicht gefunden"},
      {"ids compare exactly: blanks", "", " claude-main", std::nullopt, "Profil nicht gefunden"},
      {"an endpoint that is no model profile", "", "openai-main", std::nullopt, "Profil nicht gefunden"},
      {"engine failure", "stderr:quota exceeded;exit:1", "claude-main", std::nullopt, "quota exceeded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // Rows that must not start an engine follow rows that do, and an old record left lying there
    // would look like a new run.
    fs::remove(record(), ec);
    auto answer = call("test_ai", json{{"settings", as_arg(edited())}, {"profile", row.profile}}, site(row.steps));
    if (row.reply) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, json(*row.reply));
      EXPECT_EQ(recorded()["argv"], json::array({"--check-ai"}));
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), row.error);
      // The engine failure row is left out of this check: its engine does start and then reports
      // the quota.
      if (row.error == "Profil nicht gefunden") {
        EXPECT_FALSE(fs::exists(record())) << "no engine started";
      }
    }
  }

  // The default knowledge base's pairs come first, the model profile's after them and win.
  Settings s = edited();
  // Gives the knowledge base a different key for the same variable, so that the value the engine
  // receives tells which of the two won.
  s.gbrain_profiles[0].anthropic_api_key = "sk-knowledge-base";
  ASSERT_TRUE(call("test_ai", json{{"settings", as_arg(s)}, {"profile", "claude-main"}}, site()).ok());
  const json env = recorded()["env"];
  EXPECT_EQ(env["GBRAIN_URL"], "stdio:/opt/gbrain serve");
  EXPECT_EQ(env["ANTHROPIC_API_KEY"], "sk-claude");
  EXPECT_EQ(env["GBRAIN_AI_PROVIDER"], "claude");
}

TEST_F(SettingsCommands, AnInterpreterThatCannotStartIsReportedAsTheSystemSaysIt) {
  CommandSite s = site();
  // Only the engine check is replaced; the site keeps its file and defaults. The path does not
  // exist, so the start itself fails, before any engine output.
  s.run_check = engine_at("/nonexistent/korvane/python3");
  for (const char* command : {"test_connection", "test_ai"}) {
    SCOPED_TRACE(command);
    // One id serves both commands: test_ai finds the model profile claude-main, and
    // test_connection, which knows no such knowledge base, falls back to the default one. Both get
    // as far as starting the engine.
    auto answer = call(command, json{{"settings", as_arg(edited())}, {"profile", "claude-main"}}, s);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
  }
}

// A hanging engine keeps only its own test waiting; the other commands answer meanwhile.
TEST_F(SettingsCommands, AHangingEngineBlocksOnlyItsOwnCommand) {
  // Both sites are set up before the thread starts, under separate names, so the quick engine
  // cannot overwrite the record that holds the hanging one's process id.
  const CommandSite hanging = site("hang", "hanging");
  const CommandSite quick = site("", "quick");
  // The worker hands its answer over through the promise, so this thread can ask without blocking
  // whether the call has ended.
  std::promise<core::CommandResult> hung_answer;
  auto hung = hung_answer.get_future();
  std::thread worker([&] {
    hung_answer.set_value(
        call("test_connection", json{{"settings", as_arg(edited())}, {"profile", "team"}}, hanging));
  });
  // Also after a failed assertion: end the hanging engine, then the worker.
  struct Cleanup {
    // Declared after the worker and the future, so it is destroyed before them. A thread that is
    // still joinable at its destruction would end the whole program.
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    // Only while the test still waits: afterwards the engine is reaped and its id not ours.
    const bool waiting = hung.valid() && hung.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    // The record is null if the engine never came up, hence the check for a number. The minus sign
    // addresses the engine's process group.
    if (const json pid = recorded("hanging")["pid"]; waiting && pid.is_number_integer()) {
      ::kill(-pid.get<int>(), SIGKILL);
    }
    // Comes after the kill: the worker returns only when its engine has ended, so joining first
    // would wait forever.
    if (worker.joinable()) worker.join();
  }};
  // Waits until the engine has written its process id. Without this the quick commands might be
  // done before the other engine is running, and the test would show nothing.
  ASSERT_TRUE(korvane::testing::eventually([&] { return recorded("hanging").contains("pid"); }));

  auto read = call("get_settings", json::object(), quick);
  ASSERT_TRUE(read.ok());
  json changed = *read;
  changed["language"] = "es";
  EXPECT_TRUE(call("save_settings", json{{"settings", changed}}, quick).ok());
  auto model = call("test_ai", json{{"settings", as_arg(edited())}, {"profile", "claude-main"}}, quick);
  ASSERT_TRUE(model.ok()) << model.error();
  EXPECT_EQ(*model, "model ok: claude sonnet");
  EXPECT_EQ((*call("get_settings", json::object(), quick))["language"], "es");
  // A wait of zero seconds only asks for the state: timeout means that the worker has set no
  // answer yet, although the five quick calls are done.
  EXPECT_EQ(hung.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the hanging test is still waiting for its engine";

  const int pid = recorded("hanging")["pid"].get<int>();
  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  // Blocks until the worker has delivered. Afterwards the future is no longer valid, so the
  // cleanup sends no second signal and only joins the thread.
  const core::CommandResult answer = hung.get();
  ASSERT_FALSE(answer.ok());
  // The engine was killed before it wrote anything, so the call fails with an empty text, like the
  // row "failure without any output" of the connection test.
  EXPECT_EQ(answer.error(), "");
}

}  // namespace
}  // namespace korvane::settings
