/*
 * Checks two updater duties against real files: a marker that records the version expected after a
 * restart and is compared with the running one, and the choice of a folder for temporary files.
 * Each test builds its file state in its own ScopedTempDir, calls the updater, then looks at both
 * the answer and what is left on disk. Marker answers pass through reply_of, so absent, verified,
 * mismatched and failed cases all compare as plain text. The chosen temp folder is remembered
 * between calls and read back through updater_temp_dir(), so the order of calls matters there.
 */
#include "updater/updater_verify.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.hpp"

namespace korvane::updater {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;
using namespace std::string_literals;

// The stream is a temporary, closed at the end of the statement, so the bytes are on file before
// the updater reads them. Binary mode keeps them unchanged. A failed open goes unreported, so the
// parent folder must already exist.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Unwraps two layers in order: a failed Result gives its error text, an empty optional gives
// "null", and only then is the value dereferenced and turned into JSON.
std::string reply_of(const Result<std::optional<UpdateVerification>>& result) {
  if (!result.ok()) return "error: " + result.error();
  if (!*result) return "null";
  return dump_compact(update_verification_to_json(**result));
}

TEST(UpdateVerification, ArmedVersionIsVerifiedOnceAfterTheRestart) {
  ScopedTempDir dir;
  const auto marker = dir.path() / "nested" / "pending_update.json";
  // The "nested" folder does not exist yet, which counts as nothing pending and not as an error.
  // Arming must then create it.
  EXPECT_EQ(reply_of(consume_update_verification_in(marker.parent_path(), "0.73.0")), "null");

  ASSERT_TRUE(arm_update_verification_in(marker.parent_path(), "  0.73.0\n").ok());
  // Arming trims the surrounding white space, so "  0.73.0\n" is stored as 0.73.0.
  EXPECT_EQ(read_file(marker), R"({"expectedVersion":"0.73.0"})");

  EXPECT_EQ(reply_of(consume_update_verification_in(marker.parent_path(), "0.73.0")),
            R"({"outcome":"success"})");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(reply_of(consume_update_verification_in(marker.parent_path(), "0.73.0")), "null");
}

TEST(UpdateVerification, MismatchKeepsTheMarkerAndRepeatsItsAnswer) {
  ScopedTempDir dir;
  ASSERT_TRUE(arm_update_verification_in(dir.path(), "0.73.0").ok());
  const std::string expected =
      R"({"outcome":"versionMismatch","expected":"0.73.0","actual":"0.72.3+build.5"})";
  EXPECT_EQ(reply_of(consume_update_verification_in(dir.path(), "0.72.3+build.5")), expected);
  // A mismatch leaves the marker in place, so a second call reads the same expectation and gives
  // the same answer.
  EXPECT_EQ(reply_of(consume_update_verification_in(dir.path(), "0.72.3+build.5")), expected);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pending_update.json"));

  // A newer arming replaces the old expectation.
  ASSERT_TRUE(arm_update_verification_in(dir.path(), "0.72.3+build.5").ok());
  EXPECT_EQ(reply_of(consume_update_verification_in(dir.path(), "0.72.3+build.5")),
            R"({"outcome":"success"})");
}

TEST(UpdateVerification, BlankVersionIsRefusedAndTheOldMarkerStays) {
  ScopedTempDir dir;
  ASSERT_TRUE(arm_update_verification_in(dir.path(), "0.73.0").ok());
  // The last entry is a no-break space in UTF-8, so the blank check has to cover more than ASCII
  // white space.
  for (const char* blank : {"", "   ", "\t\n", "\xC2\xA0"}) {
    SCOPED_TRACE(blank);
    auto armed = arm_update_verification_in(dir.path(), blank);
    ASSERT_FALSE(armed.ok());
    EXPECT_EQ(armed.error(), "expected_version must not be empty");
    // The command form refuses before it even looks for the folder.
    EXPECT_EQ(arm_update_verification("de.talvik.korvane.test", blank).error(),
              "expected_version must not be empty");
  }
  EXPECT_EQ(read_file(dir.path() / "pending_update.json"), R"({"expectedVersion":"0.73.0"})");
}

TEST(UpdateVerification, MarkerContentDecidesTheReply) {
  struct Row {
    const char* name;
    std::string content;
    std::string reply;
  };
  const std::string success = R"({"outcome":"success"})";
  // Unusable content answers "null" instead of an error. Unknown keys are skipped, but
  // expectedBundle must be text or null, so 5 rejects the whole marker. The last row shows that
  // trimming belongs to arming alone: a stored " 0.73.0" does not equal "0.73.0".
  const Row rows[] = {
      {"empty object", "{}", "null"},
      {"not JSON", "pending", "null"},
      {"blank expected version", R"({"expectedVersion":"  "})", "null"},
      {"number instead of text", R"({"expectedVersion":73})", "null"},
      {"a list", R"(["0.73.0"])", "null"},
      {"key given twice", R"({"expectedVersion":"0.73.0","expectedVersion":"0.73.0"})", "null"},
      {"text after the object", R"({"expectedVersion":"0.73.0"} x)", "null"},
      {"bundle of the wrong type", R"({"expectedVersion":"0.73.0","expectedBundle":5})", "null"},
      {"extra keys are ignored", R"({"expectedVersion":"0.73.0","note":[1,2]})", success},
      {"bundle text is ignored", R"({"expectedVersion":"0.73.0","expectedBundle":"/opt/x"})", success},
      {"bundle null is ignored", R"({"expectedVersion":"0.73.0","expectedBundle":null})", success},
      {"white space around the object", " \n{\"expectedVersion\":\"0.73.0\"}\n", success},
      {"stored text is compared unchanged",
       R"({"expectedVersion":" 0.73.0"})",
       R"({"outcome":"versionMismatch","expected":" 0.73.0","actual":"0.73.0"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder for each row keeps a marker left by one row from reaching the next.
    ScopedTempDir dir;
    const auto marker = dir.path() / "pending_update.json";
    write(marker, row.content);
    EXPECT_EQ(reply_of(consume_update_verification_in(dir.path(), "0.73.0")), row.reply);
    EXPECT_EQ(std::filesystem::exists(marker), row.reply != success)
        << "only a verified marker is removed";
  }
}

TEST(UpdateVerification, UnreadableMarkerAndUnwritableFolderAreErrors) {
  ScopedTempDir dir;
  // The byte FF never occurs in valid UTF-8, so reading fails before any parsing. Text that is
  // readable but not JSON gives "null" instead.
  write(dir.path() / "pending_update.json", "{\"expectedVersion\":\"0.7\xFF\"}");
  EXPECT_EQ(reply_of(consume_update_verification_in(dir.path(), "0.73.0")),
            "error: consume marker failed: stream did not contain valid UTF-8");

  ScopedTempDir other;
  // A folder under the marker's name exists but cannot be read as a file, which must surface as an
  // error, unlike a missing marker.
  std::filesystem::create_directory(other.path() / "pending_update.json");
  EXPECT_EQ(reply_of(consume_update_verification_in(other.path(), "0.73.0")),
            "error: consume marker failed: Is a directory (os error 21)");

  write(dir.path() / "file", "x");
  auto armed = arm_update_verification_in(dir.path() / "file", "0.73.0");
  ASSERT_FALSE(armed.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the system's own wording open.
  EXPECT_EQ(armed.error().rfind("write marker failed: ", 0), 0u) << armed.error();
}

TEST(UpdaterTempDir, UsesTheSystemFolderElseTheFallbackInTheCache) {
  ScopedTempDir dir;
  const auto cache = dir.path() / "cache";
  write(dir.path() / "file", "x");

  // A writable system folder is chosen and the updater keeps using the system's own.
  auto chosen = ensure_updater_temp_dir_with(dir.path(), cache);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, dir.path());
  // The fallback is not created as long as the system folder works, and the probe file used to
  // test writing is removed again.
  EXPECT_FALSE(std::filesystem::exists(cache / "updater-tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".korvane-updater-probe"));

  // A missing one that can be made is made.
  chosen = ensure_updater_temp_dir_with(dir.path() / "made" / "tmp", cache);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, dir.path() / "made" / "tmp");

  // One that cannot exist leads to the fallback, which the updater then uses.
  chosen = ensure_updater_temp_dir_with(dir.path() / "file" / "tmp", cache);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, cache / "updater-tmp");
  EXPECT_EQ(updater_temp_dir(), cache / "updater-tmp");

  // Back on a writable system folder, the fallback is no longer used.
  ASSERT_TRUE(ensure_updater_temp_dir_with(dir.path(), cache).ok());
  // Only inequality is checked, because the system's own folder depends on the machine and need
  // not be the path passed in.
  EXPECT_NE(updater_temp_dir(), cache / "updater-tmp");
}

TEST(UpdaterTempDir, FailsWhenNeitherFolderIsUsable) {
  ScopedTempDir dir;
  write(dir.path() / "file", "x");
  // A path below a regular file can never be created, whatever the permissions, so this fails even
  // for a privileged user.
  const auto nowhere = dir.path() / "file" / "tmp";

  auto chosen = ensure_updater_temp_dir_with(nowhere, dir.path() / "file" / "cache");
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "Not a directory (os error 20)");

  // A fallback that exists but takes no file (its probe name is taken by a folder).
  const auto cache = dir.path() / "cache";
  // Creating the fallback now succeeds because it already exists, so the failure moves to writing
  // the probe file and gives a fixed message instead of the system's error.
  std::filesystem::create_directories(cache / "updater-tmp" / ".korvane-updater-probe");
  chosen = ensure_updater_temp_dir_with(nowhere, cache);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "fallback temp dir not usable");
}

}  // namespace
}  // namespace korvane::updater
