/*
 * Calls the service commands by name with JSON arguments and compares both the answers and the
 * files left on disk. Arming an update stores the expected version in a marker file; consuming
 * compares it with the running version, removes the marker on a match and keeps it on a mismatch.
 * The diagnostics and privacy commands are checked through settings that the tests first write to
 * disk. The tests share one set of folders, which is emptied before and after each of them.
 */
#include "app/service_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/command_tables.hpp"
#include "app_folders.hpp"
#include "settings/storage.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::app {
namespace {

namespace fs = std::filesystem;
using korvane::testing::read_file;
using testing::app_folders;

// Creates the parent folders first, because a file stream does not, and replaces a file that is
// already there.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again and the loop ends. `from` must not be empty: an empty text is found at every position, and
// the loop would never finish.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The service commands as the pages call them, against the folders of app_folders.hpp.
class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  // With the error code a failed removal does not throw out of SetUp or TearDown. remove_all also
  // takes a plain file, which some rows put in place of the marker folder.
  static void clear() {
    std::error_code ec;
    fs::remove_all(app_folders().marker, ec);
    fs::remove_all(app_folders().config, ec);
    fs::remove_all(app_folders().state, ec);
  }

  // The answer as the page would see it: the JSON result, or "error: " and the text.
  std::string answer(const std::string& name, const std::string& args = "{}") {
    // Broken JSON in a test's own arguments is reported without ending the test; the command then
    // gets null.
    auto parsed = parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    auto result = dispatcher.dispatch(app.handle, Call{name, parsed.ok() ? *parsed : json(), "main"});
    // The outer value tells whether a command of that name exists, the inner one whether it
    // succeeded.
    if (!result) return "unknown";
    return result->ok() ? result->value().dump() : "error: " + result->error();
  }

  static fs::path marker() { return app_folders().marker / "pending_update.json"; }

  korvane::testing::AppFixture app;
  Dispatcher dispatcher{program_command_tables()};
};

TEST_F(ServiceCommands, AnswerAndMarkerAfterEachCall) {
  // DataFolderIsAFile puts a file where the marker's folder belongs, so reading and writing the
  // marker fail in the file system itself, without changed permissions.
  enum class Before { Nothing, Marker, DataFolderIsAFile };
  struct Row {
    const char* name;
    const char* command;
    std::string args;      ///< "{root}" stands for the test's folder
    Before before;
    std::string marker;    ///< the marker before (Before::Marker) and the one expected after
    std::string answer;    ///< exact, or a prefix when it ends in "…"
    std::optional<std::string> marker_after;  ///< none: no marker file
  };
  const std::string old_marker = R"({"expectedVersion":"0.72.0"})";
  const std::string missing_version =
      "error: invalid args `expectedVersion` for command `arm_update_verification`: command "
      "arm_update_verification missing required key expectedVersion";
  // The running version is 0.72.3, so a marker naming 0.72.3 is a success and 0.73.0 a mismatch.
  // Arming with blanks only must not wipe the stored 0.72.0. A marker without a version, "{}",
  // gives null like no marker at all, while one that is not UTF-8 gives an error; both stay on
  // disk unchanged.
  const Row rows[] = {
      {"arming stores the trimmed version over an older marker", "arm_update_verification",
       R"({"expectedVersion":"  0.73.0 ","other":1})", Before::Marker, old_marker, "null",
       R"({"expectedVersion":"0.73.0"})"},
      {"arming with blanks only keeps the older marker", "arm_update_verification",
       R"({"expectedVersion":" \t "})", Before::Marker, old_marker,
       "error: expected_version must not be empty", old_marker},
      {"arming without the key", "arm_update_verification", "{}", Before::Nothing, "",
       missing_version, std::nullopt},
      {"arming with the key in snake case", "arm_update_verification",
       R"({"expected_version":"0.73.0"})", Before::Nothing, "", missing_version, std::nullopt},
      {"arming with a number", "arm_update_verification", R"({"expectedVersion":73})",
       Before::Nothing, "",
       "error: invalid args `expectedVersion` for command `arm_update_verification`: …",
       std::nullopt},
      {"arming where the data folder is a file", "arm_update_verification",
       R"({"expectedVersion":"0.73.0"})", Before::DataFolderIsAFile, "",
       "error: write marker failed: …", std::nullopt},
      {"consuming without a marker", "consume_update_verification", "{}", Before::Nothing, "",
       "null", std::nullopt},
      {"consuming the running version removes the marker", "consume_update_verification", "{}",
       Before::Marker, R"({"expectedVersion":"0.72.3"})", R"({"outcome":"success"})",
       std::nullopt},
      {"consuming another version keeps the marker", "consume_update_verification", "{}",
       Before::Marker, R"({"expectedVersion":"0.73.0","expectedBundle":null})",
       R"({"actual":"0.72.3","expected":"0.73.0","outcome":"versionMismatch"})",
       R"({"expectedVersion":"0.73.0","expectedBundle":null})"},
      {"consuming a marker that is no marker", "consume_update_verification", "{}",
       Before::Marker, "{}", "null", "{}"},
      {"consuming a marker that is not UTF-8", "consume_update_verification", "{}",
       Before::Marker, "{\"expectedVersion\":\"\xff\"}",
       "error: consume marker failed: stream did not contain valid UTF-8",
       "{\"expectedVersion\":\"\xff\"}"},
      {"consuming where the data folder is a file", "consume_update_verification", "{}",
       Before::DataFolderIsAFile, "", "error: consume marker failed: Not a directory (os error 20)",
       std::nullopt},
      {"a writable temporary folder", "ensure_updater_temp_dir", "{}", Before::Nothing, "", "null",
       std::nullopt},
      {"a report without its target", "export_diagnostics", "{}", Before::Nothing, "",
       "error: invalid args `target` for command `export_diagnostics`: command export_diagnostics "
       "missing required key target",
       std::nullopt},
      {"a report into a folder that does not exist", "export_diagnostics",
       R"({"target":"{root}/missing/report.txt"})", Before::Nothing, "",
       "error: Schreiben fehlgeschlagen: …", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A marker kept by one row would otherwise be the starting state of the next.
    clear();
    if (row.before == Before::Marker) write(marker(), row.marker);
    if (row.before == Before::DataFolderIsAFile) write(app_folders().marker, "a file");

    // The root folder is known only at run time, so the table holds a placeholder that is filled
    // in here.
    const auto got = answer(row.command, replace_all(row.args, "{root}", app_folders().root.string()));
    if (row.answer.ends_with("…")) {
      // The ellipsis takes more than one byte in UTF-8, so its length is measured. Of "error:
      // write marker failed: …" everything up to the blank after the second colon is compared.
      const auto prefix = row.answer.substr(0, row.answer.size() - std::string("…").size());
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
    } else {
      EXPECT_EQ(got, row.answer);
    }
    // marker_after is not looked at for these rows; what counts is that the file in the folder's
    // place is untouched.
    if (row.before == Before::DataFolderIsAFile) {
      EXPECT_EQ(read_file(app_folders().marker), "a file");
    } else if (row.marker_after) {
      EXPECT_EQ(read_file(marker()), *row.marker_after);
    } else {
      EXPECT_FALSE(fs::exists(marker()));
    }
  }
}

TEST_F(ServiceCommands, ArmThenConsumeInTheUpdatedVersion) {
  EXPECT_EQ(answer("arm_update_verification", R"({"expectedVersion":"0.73.0"})"), "null");
  // The mismatch has to leave the marker in place, or the start in 0.73.0 below would find nothing
  // to confirm.
  EXPECT_EQ(answer("consume_update_verification"),
            R"({"actual":"0.72.3","expected":"0.73.0","outcome":"versionMismatch"})");

  // After the restart the program runs the armed version: the marker is used up.
  auto updated = config::create_generated_context("0.73.0");
  ASSERT_TRUE(updated.ok()) << updated.error();
  // The shell, the state and the folders stay the same; only the version in the context differs,
  // as after an update.
  AppHandle restarted{app.shell, app.state, *updated};
  auto first = dispatcher.dispatch(restarted, Call{"consume_update_verification", json::object(), "main"});
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value().dump(), R"({"outcome":"success"})");
  EXPECT_FALSE(fs::exists(marker()));
  // A success is reported once. With the marker gone the answer is null, not a mismatch, although
  // this handle still runs 0.72.3.
  EXPECT_EQ(answer("consume_update_verification"), "null");
}

TEST_F(ServiceCommands, DiagnosticsReportComesFromTheStoredSettingsAndTheEngineLog) {
  auto stored = settings::load_settings();
  // The token below goes into the first profile, so the loaded settings have to bring at least
  // one.
  ASSERT_FALSE(stored.gbrain_profiles.empty());
  stored.gbrain_profiles.front().token = "gbrain-secret-token";
  stored.embedding_api_key = "";
  // The command is not handed these settings; it sees them only through the file.
  ASSERT_TRUE(settings::write_settings_file(stored).ok());
  // The log stops in the middle of a line. The report adds the line end and a blank line, so what
  // follows does not stick to the log.
  write(app_folders().state / "Vessik.log",
        "start\nAuthorization: Bearer abc.def.ghi\nend without line end");

  const auto target = app_folders().root / "Korvane-Diagnose.txt";
  // The answer is the target path as a JSON string, so the expected path goes through dump() to
  // get the same quotes and escapes.
  EXPECT_EQ(answer("export_diagnostics", json{{"target", target.string()}}.dump()),
            json(target.string()).dump());

  const auto report = read_file(target);
  // rfind from position 0 can match only at the very start, so this compares the head of the
  // report. On failure the whole report is printed.
  EXPECT_EQ(report.rfind("Korvane Diagnose\n================\n\nApp\n"
                         "  Version:        0.72.3\n"
                         "  Bundle:         Korvane\n",
                         0),
            0u)
      << report;
  // The engine's paths and the environment checks are not known yet: empty and "nein".
  for (const char* line : {"\n  Python:         \n", "\n  Python gebündelt: nein\n",
                           "\n  Skript:         \n", "\n  LibreOffice:    nein\n",
                           "\n  gbrain:         nein\n", "\n  Version:        —\n"}) {
    // The line breaks are part of the searched text, so an empty value does not match a line where
    // something follows the label.
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  // The placeholder shows that the field is still reported as set; the search for the token itself
  // covers the whole report, not just this field.
  EXPECT_NE(report.find("\"token\": \"‹gesetzt, entfernt›\""), std::string::npos);
  EXPECT_NE(report.find("\"embedding_api_key\": \"\""), std::string::npos);
  EXPECT_EQ(report.find("gbrain-secret-token"), std::string::npos);
  // The engine's log from the state folder, its credentials masked.
  EXPECT_NE(report.find("-\nstart\nAuthorization: ‹entfernt›\nend without line end\n\n"),
            std::string::npos)
      << report;
  // The whole credential has to be gone, not only the word before it, while the log lines around
  // it are kept.
  EXPECT_EQ(report.find("abc.def.ghi"), std::string::npos) << report;
}

TEST_F(ServiceCommands, PrivacyStatusReadsTheSettingsAfresh) {
  auto stored = settings::load_settings();
  stored.embedding_provider = "ollama";
  // One of the two search providers counts as local and the other does not, which makes the search
  // state "mixed".
  stored.reranker_provider = "zeroentropy";
  // The blanks are ignored when the state is worked out, giving "local", but the answer returns
  // the name as stored, blanks included.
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
  // Here the endpoint decides and not the provider's name: a server on another machine turns
  // "local" into "cloud".
  stored.synthesis_endpoint = "http://192.168.1.5:8080/v1";
  // The handle and the dispatcher are the same as before, so the second answer can differ only if
  // the command reads the file again.
  ASSERT_TRUE(settings::write_settings_file(stored).ok());
  EXPECT_EQ(answer("privacy_status"),
            R"({"extraction":{"default_provider":"claude"},)"
            R"("search":{"embed_running":false,"embedding_provider":"",)"
            R"("rerank_running":false,"reranker_provider":"local","state":"local"},)"
            R"("synthesis":{"provider":"local","running":false,"state":"cloud"}})");
}

}  // namespace
}  // namespace korvane::app
