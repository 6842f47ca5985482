/*
 * Runs the report and meeting commands through a dispatcher and compares the answers as the text a
 * page would receive. Settings and the engine log come from private config and state folders,
 * which the fixture empties before and after each test. A test that needs certain settings loads
 * them, changes fields, writes them back and then calls the command, so the file on disk is what
 * links the two steps. Window work is posted rather than done at once, which is why the meeting
 * tests run the posted work before they look at the shell's recorded calls and events.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include "brain/engine_command.hpp"

#include <fstream>

#include "settings/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using korvane::testing::private_folders;
using korvane::testing::read_file;

// A namespace-scope initializer runs before main, so the folders are redirected before a test body
// can touch settings. The call matters for its effect and the value is not read again.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// Creates the parent folder first, because clear() removes the state folder itself and an output
// stream does not create folders. The temporary stream closes at the end of its statement, so the
// whole content is in the file when this returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The report commands as the pages call them, against the folders of scoped_folders.hpp.
class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  // With an error code, remove_all does not throw, and a folder that does not exist counts as
  // nothing to remove. That lets SetUp run before anything was written. Reports written directly
  // under the root folder are not removed here.
  static void clear() {
    std::error_code ec;
    fs::remove_all(private_folders().config, ec);
    fs::remove_all(private_folders().state, ec);
  }

  // The answer as the page would see it: the JSON result, or "error: " and the text.
  std::string answer(const std::string& name, const std::string& args = "{}") {
    return korvane::testing::page_answer(dispatcher, app, name, args);
  }

  korvane::testing::AppFixture app;
  core::Dispatcher dispatcher{{&app_commands()}};
};

TEST_F(AppCommands, DiagnosticsArgumentAndWriteErrors) {
  EXPECT_EQ(answer("export_diagnostics"),
            "error: invalid args `target` for command `export_diagnostics`: command export_diagnostics "
            "missing required key target");
  // The folder "missing" is never created, so the report cannot be written there and the command
  // has to answer with an error.
  const auto missing = private_folders().root / "missing" / "report.txt";
  const std::string failed = answer("export_diagnostics", json{{"target", missing.string()}}.dump());
  // Compares the fixed beginning of the message and leaves the reason after it open; the full text
  // is printed when the check fails.
  EXPECT_EQ(failed.substr(0, std::string("error: Schreiben fehlgeschlagen: ").size()),
            "error: Schreiben fehlgeschlagen: ")
      << failed;
}

TEST_F(AppCommands, DiagnosticsReportComesFromTheStoredSettingsAndTheEngineLog) {
  auto stored = settings::load_settings();
  // front() on an empty vector is undefined, so the test stops here if the loaded settings hold no
  // profile.
  ASSERT_FALSE(stored.gbrain_profiles.empty());
  stored.gbrain_profiles.front().token = "gbrain-secret-token";
  stored.embedding_api_key = "";
  ASSERT_TRUE(settings::write_settings_file(stored).ok());
  // The last log line has no line end on purpose: the report is expected to finish it and to add
  // an empty line after it.
  write(private_folders().state / "Vessik.log",
        "start\nAuthorization: Bearer abc.def.ghi\nend without line end");

  const auto target = private_folders().root / "Korvane-Diagnose.txt";
  EXPECT_EQ(answer("export_diagnostics", json{{"target", target.string()}}.dump()),
            json(target.string()).dump());

  const auto report = read_file(target);
  // rfind with position 0 can match only at the very start, so a result of 0 means the report
  // begins with this text.
  EXPECT_EQ(report.rfind("Korvane Diagnose\n================\n\nApp\n"
                         "  Version:        0.72.3\n"
                         "  Bundle:         Korvane\n",
                         0),
            0u)
      << report;
  // The engine's paths as the engine would be started; no local GBrain in the test's home.
  for (const std::string& line : {"\n  Python:         " + brain::engine_python_path() + "\n",
                                 "\n  Skript:         " + brain::engine_script_path() + "\n",
                                 std::string("\n  gbrain:         nein\n"),
                                 std::string("\n  Version:        —\n")}) {
    // Each text starts and ends with a line break, so it matches a whole line and not a part of a
    // longer one.
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  EXPECT_NE(report.find("\"token\": \"‹gesetzt, entfernt›\""), std::string::npos);
  EXPECT_NE(report.find("\"embedding_api_key\": \"\""), std::string::npos);
  EXPECT_EQ(report.find("gbrain-secret-token"), std::string::npos);
  // The engine's log from the state folder, its credentials masked.
  EXPECT_NE(report.find("-\nstart\nAuthorization: ‹entfernt›\nend without line end\n\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("abc.def.ghi"), std::string::npos) << report;
}

// Both halves use the same dispatcher. The second answer differs only because the settings file
// was rewritten, so settings kept from the first call would fail the test.
TEST_F(AppCommands, PrivacyStatusReadsTheSettingsAfresh) {
  auto stored = settings::load_settings();
  stored.embedding_provider = "ollama";
  stored.reranker_provider = "zeroentropy";
  // The blanks are ignored when the state is decided, giving "local", yet the provider is reported
  // with them. Search is "mixed" because ollama counts as local for embeddings and zeroentropy
  // does not.
  stored.synthesis_provider = " bundled ";
  ASSERT_TRUE(settings::write_settings_file(stored).ok());
  // Without a speech server or local search servers nothing runs.
  EXPECT_EQ(answer("privacy_status"),
            R"({"extraction":{"default_provider":"claude"},)"
            R"("search":{"embed_running":false,"embedding_provider":"ollama",)"
            R"("rerank_running":false,"reranker_provider":"zeroentropy","state":"mixed"},)"
            R"("synthesis":{"provider":" bundled ","running":false,"state":"local"}})");

  stored.embedding_provider = "";
  stored.reranker_provider = "local";
  stored.synthesis_provider = "local";
  // An address in the local network is not this machine, so synthesis is reported as "cloud"
  // although its provider is called "local".
  stored.synthesis_endpoint = "http://192.168.1.5:8080/v1";
  ASSERT_TRUE(settings::write_settings_file(stored).ok());
  EXPECT_EQ(answer("privacy_status"),
            R"({"extraction":{"default_provider":"claude"},)"
            R"("search":{"embed_running":false,"embedding_provider":"",)"
            R"("rerank_running":false,"reranker_provider":"local","state":"local"},)"
            R"("synthesis":{"provider":"local","running":false,"state":"cloud"}})");
}

}  // namespace
}  // namespace korvane::app

namespace korvane::app {
namespace {

TEST_F(AppCommands, MeetingForAnEventOpensOneWindowAndPrefillsEveryPage) {
  EXPECT_EQ(answer("start_meeting_for_event", R"({"title":" Planung ","participants":["Ben","Anna"]})"),
            "null");
  EXPECT_EQ(answer("start_meeting_for_event", R"({"title":"","participants":[]})"), "null");
  // Both calls were made before any posted work ran. The window is still built, shown and focused
  // once, while each call emits its own event.
  app.shell.run_posted();
  EXPECT_EQ(app.shell.calls, (std::vector<std::string>{"build meeting", "show meeting",
                                                       "unminimize meeting", "focus meeting"}));
  ASSERT_EQ(app.shell.events.size(), 2u);
  for (const auto& event : app.shell.events) {
    EXPECT_FALSE(event.target.has_value()) << "to every window";
    EXPECT_EQ(event.name, "meeting-prefill");
  }
  // Unchanged, in ascending key order; the second call's payload comes last.
  EXPECT_EQ(app.shell.events[0].payload.dump(), R"({"participants":["Ben","Anna"],"title":" Planung "})");
  EXPECT_EQ(app.shell.events[1].payload.dump(), R"({"participants":[],"title":""})");
}

TEST_F(AppCommands, MeetingForAnEventWithoutParticipantsDoesNothing) {
  EXPECT_EQ(answer("start_meeting_for_event", R"({"title":"Planung"})"),
            "error: invalid args `participants` for command `start_meeting_for_event`: command "
            "start_meeting_for_event missing required key participants");
  // Posted work is run even though the call failed; otherwise work queued by mistake would go
  // unnoticed.
  app.shell.run_posted();
  EXPECT_TRUE(app.shell.calls.empty());
  EXPECT_TRUE(app.shell.events.empty());
}

}  // namespace
}  // namespace korvane::app
