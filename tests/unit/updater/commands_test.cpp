/*
 * Runs the updater's commands by name and JSON arguments and checks both the answer text and the
 * marker file left on disk. A table test starts each case from a prepared folder state; a second
 * test follows one marker from arming, through a mismatch, to its use after a version change. The
 * marker file links the calls, so the folders are emptied around each test and before each row.
 * The running version, 0.72.3, comes from the fixture and is written into the expected answers.
 */
#include "updater/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_folders.hpp"

namespace korvane::updater {
namespace {

namespace fs = std::filesystem;
using korvane::testing::private_folders;
using korvane::testing::read_file;

// Runs as static initialisation, ahead of the test bodies below; the value itself is not read.
[[maybe_unused]] const bool g_folders = korvane::testing::use_private_folders();

// Creates the parent folders first, because clear() has removed the marker folder. The temporary
// stream closes at the end of its statement, so the bytes are in the file before a command reads
// it.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The updater's commands as the pages call them, against the folders of scoped_folders.hpp.
class UpdaterCommands : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void clear() {
    // remove_all takes a folder, a plain file or a missing path alike, which matters because a
    // DataFolderIsAFile row leaves a file at the marker folder's path. Errors land in ec and are
    // ignored.
    std::error_code ec;
    fs::remove_all(private_folders().marker, ec);
    fs::remove_all(private_folders().config, ec);
    fs::remove_all(private_folders().state, ec);
  }

  // The answer as the page would see it: the JSON result, or "error: " and the text.
  std::string answer(const std::string& name, const std::string& args = "{}") {
    return korvane::testing::page_answer(dispatcher, app, name, args);
  }

  static fs::path marker() { return private_folders().marker / "pending_update.json"; }

  korvane::testing::AppFixture app;
  core::Dispatcher dispatcher{{&updater_commands()}};
};

TEST_F(UpdaterCommands, AnswerAndMarkerAfterEachCall) {
  // DataFolderIsAFile puts a plain file where the marker's folder belongs, so pending_update.json
  // can be neither created nor opened beneath it.
  enum class Before { Nothing, Marker, DataFolderIsAFile };
  struct Row {
    const char* name;
    const char* command;
    std::string args;
    Before before;
    std::string marker;    ///< the marker before (Before::Marker) and the one expected after
    std::string answer;    ///< exact, or a prefix when it ends in "…"
    std::optional<std::string> marker_after;  ///< none: no marker file
  };
  const std::string old_marker = R"({"expectedVersion":"0.72.0"})";
  const std::string missing_version =
      "error: invalid args `expectedVersion` for command `arm_update_verification`: command "
      "arm_update_verification missing required key expectedVersion";
  // A refused call must leave the marker byte for byte: blanks trim to an empty version, and the
  // older 0.72.0 marker stays. Consuming removes the marker when expectedVersion equals the
  // running 0.72.3; a mismatch, a marker without the key and invalid UTF-8 leave the file as it
  // was. In the DataFolderIsAFile rows marker_after is not looked at.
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
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp runs once for the whole table, so each row has to drop what the previous one left.
    clear();
    if (row.before == Before::Marker) write(marker(), row.marker);
    if (row.before == Before::DataFolderIsAFile) write(private_folders().marker, "a file");

    const auto got = answer(row.command, row.args);
    if (row.answer.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, hence its size() and not 1. "error: write
      // marker failed: …" is cut to its first 28 bytes and got is compared over that length; a
      // shorter got just fails to match.
      const auto prefix = row.answer.substr(0, row.answer.size() - std::string("…").size());
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
    } else {
      EXPECT_EQ(got, row.answer);
    }
    // Checked before marker_after: the file must keep its text, so a command may not replace it
    // with a folder.
    if (row.before == Before::DataFolderIsAFile) {
      EXPECT_EQ(read_file(private_folders().marker), "a file");
    } else if (row.marker_after) {
      EXPECT_EQ(read_file(marker()), *row.marker_after);
    } else {
      EXPECT_FALSE(fs::exists(marker()));
    }
  }
}

TEST_F(UpdaterCommands, ArmThenConsumeInTheUpdatedVersion) {
  EXPECT_EQ(answer("arm_update_verification", R"({"expectedVersion":"0.73.0"})"), "null");
  // The fixture still runs 0.72.3, so this call reports a mismatch and leaves the marker, which
  // the restarted handle below needs.
  EXPECT_EQ(answer("consume_update_verification"),
            R"({"actual":"0.72.3","expected":"0.73.0","outcome":"versionMismatch"})");

  // After the restart the program runs the armed version: the marker is used up.
  auto updated = config::create_generated_context("0.73.0");
  ASSERT_TRUE(updated.ok()) << updated.error();
  // Shares shell and state with app; only the context, and with it the version, differs.
  core::AppHandle restarted{app.shell, app.state, *updated};
  auto first = dispatcher.dispatch(restarted, core::Call{"consume_update_verification", json::object(), "main"});
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value().dump(), R"({"outcome":"success"})");
  EXPECT_FALSE(fs::exists(marker()));
  // Goes through app again, at 0.72.3: a marker still there would answer versionMismatch, so null
  // shows that it is gone.
  EXPECT_EQ(answer("consume_update_verification"), "null");
}

}  // namespace
}  // namespace korvane::updater
