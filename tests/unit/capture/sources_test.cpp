/*
 * Sends capture commands through a real dispatcher and compares their answers, as text, with the
 * exact strings expected. A fake environment (an operating system value plus a variable lookup)
 * points at a temporary profile folder, which is first filled with the wanted files. One command
 * then runs, and the tests check both its answer and what it left on disk. The temporary path is
 * masked in the answer so that the expected strings can be constants. The last test uses the
 * program's own command table instead, and so depends on the HOME of the test process.
 */
#include "capture/sources.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/commands.hpp"
#include "push_fixture.hpp"
#include "support/fixtures.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;
using platform::Os;

// Only the inner part of a JSON object, without braces, because it is joined between a prefix and
// "}" below. Neighbouring literals are glued together with nothing between them, so a space at a
// split must stand inside one of the pieces, as after "Lege stattdessen ".
const std::string kUnsupported =
    R"("reason_de":"iCloud wird auf dieser Plattform nicht offiziell unterstützt. Lege stattdessen )"
    R"(einen lokalen Watch-Ordner für die iPhone-Erfassung an.","reason_en":"iCloud is not officially )"
    R"(supported on this platform. Create a local watch folder instead for iPhone capture.")";
const std::string kNotInstalled =
    R"("reason_de":"iCloud für Windows ist nicht installiert. Installiere es über den Microsoft Store )"
    R"(und melde dich mit deiner Apple-ID an.","reason_en":"iCloud for Windows is not installed. )"
    R"(Install it from the Microsoft Store and sign in with your Apple ID.")";
// The comparison is on text and not on parsed JSON, so the order of the keys and the lack of
// blanks are part of what is expected.
const std::string kICloudUnsupported = R"({"key":"icloud_inbox","available":false,)" + kUnsupported + "}";
const std::string kICloudNotInstalled = R"({"key":"icloud_inbox","available":false,)" + kNotInstalled + "}";
// An available source carries its path and no reason. "{p}" is what answer() writes in place of
// the profile folder.
const std::string kICloudAvailable =
    R"({"key":"icloud_inbox","available":true,"path":"{p}/iCloudDrive/Korvane-Erfassung"})";
const std::string kMeetingAvailable = R"({"key":"meeting_companion","available":true})";
// Expected for Windows; the Linux and macOS rows expect kMeetingAvailable.
const std::string kMeeting =
    R"({"key":"meeting_companion","available":false,"reason_de":"Terminbegleitung hängt an )"
    R"(macOS-Audio und Calendar.app und ist auf Nicht-macOS v1 nicht verfügbar -- ein )"
    R"(plattformübergreifender Windows- oder Linux-Meeting-Recorder ist als eigenes Vorhaben )"
    R"(vorgesehen.","reason_en":"Meeting companion depends on macOS audio and Calendar.app and is )"
    R"(not available on non-macOS v1 -- a cross-platform (Windows or Linux) meeting recorder is )"
    R"(planned as a separate effort."})";
// "error: " is put in front by answer() and is not part of the command's message. The setup text
// says "nicht unterstützt" where the status says "nicht offiziell unterstützt", so the two cannot
// share one constant.
const std::string kSetupUnsupported =
    "error: iCloud wird auf dieser Plattform nicht unterstützt. Lege stattdessen einen lokalen "
    "Watch-Ordner für die iPhone-Erfassung an.";
const std::string kSetupNotInstalled =
    "error: iCloud für Windows ist nicht installiert. Installiere es über den Microsoft Store und "
    "melde dich mit deiner Apple-ID an.";
const std::string kNoHome =
    "error: Home-Verzeichnis nicht ermittelbar ($HOME / %USERPROFILE% fehlt) -- Inbox-Pfad kann "
    "nicht abgeleitet werden";

// What lies in the profile folder before the call.
enum class Drive { None, Folder, RegularFile, CaptureIsFile };

// Which variables the environment holds, each pointing at the profile folder.
enum class Env { UserProfile, Home, EmptyUserProfile, Nothing };

// The `app` that commands run against comes from the base fixture. GoogleTest builds a new fixture
// object for each test, so no test sees another's profile folder, but the rows of one table share
// it.
class CaptureSources : public capture::testing::PushTest {
 protected:
  SourceEnv source(Os os, Env which) const {
    const std::string dir = profile.path().string();
    // The lookup holds its own copy of the folder text, since the returned SourceEnv is used after
    // this function's locals are gone.
    return SourceEnv{os, [which, dir](const char* name) -> std::optional<std::string> {
                       // As a std::string the name is compared by its characters; two `const
                       // char*` would be compared by address.
                       const std::string n = name;
                       if (which == Env::UserProfile && n == "USERPROFILE") return dir;
                       // A variable that is set but empty: the optional holds a value, unlike the
                       // nullopt below, which stands for a variable that is not there.
                       if (which == Env::EmptyUserProfile && n == "USERPROFILE") return "";
                       if (which == Env::Home && n == "HOME") return dir;
                       return std::nullopt;
                     }};
  }
  // Lays out the profile folder and must run before the command. Drive::None leaves it as it is.
  // Each temporary stream closes at the end of its statement, so the file is complete on disk when
  // the next step looks at it.
  void prepare(Drive drive) const {
    const fs::path icloud = profile.path() / "iCloudDrive";
    // CaptureIsFile needs the folder too, because its file lies inside it and a stream creates no
    // missing parent folders.
    if (drive == Drive::Folder || drive == Drive::CaptureIsFile) fs::create_directory(icloud);
    if (drive == Drive::RegularFile) std::ofstream(icloud) << "x";
    if (drive == Drive::CaptureIsFile) std::ofstream(icloud / "Korvane-Erfassung") << "x";
  }
  // The answer as the page sees it, with the profile folder written as "{p}".
  std::string answer(const SourceEnv& env, const std::string& command) {
    // The dispatcher is given the table's address, so the table is declared first and is destroyed
    // after it.
    const core::CommandTable table = capture_commands_at(env);
    core::Dispatcher dispatcher{{&table}};
    auto result = dispatcher.dispatch(app, core::Call{command, json::object(), "main"});
    // There are two levels of failure. An empty outer result means the dispatcher gave no answer
    // for the command; a filled one may still hold the command's own error, which the next line
    // marks with "error: ".
    if (!result) return "unknown";
    std::string text = result->ok() ? dump_compact(result->value()) : "error: " + result->error();
    const std::string dir = profile.path().string();
    // Replaces each occurrence and goes on 3 characters later, just behind the inserted "{p}".
    // With the profile at /tmp/a, "/tmp/a/iCloudDrive" becomes "{p}/iCloudDrive".
    for (auto at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 3)) {
      text.replace(at, dir.size(), "{p}");
    }
    return text;
  }

  korvane::testing::ScopedTempDir profile;
};

TEST_F(CaptureSources, AnswersAndFolderSideEffects) {
  struct Row {
    const char* name;
    Os os;
    Env env;
    Drive drive;
    const char* command;
    std::string expected;  // a prefix when it ends in ": "
    const char* made;      // a folder below the profile folder that must exist afterwards
    const char* absent;    // one that must not
  };
  // Rows come in pairs that differ in one condition. iCloudDrive as a folder makes the source
  // available on Windows, while a regular file of that name counts as not installed. The `absent`
  // entries show that a status call creates nothing and that setup does not make iCloudDrive
  // itself when it is missing.
  const Row rows[] = {
      {"inbox made with Importiert", Os::Windows, Env::UserProfile, Drive::None, "inbox_path",
       R"("{p}/Korvane Inbox")", "Korvane Inbox/Importiert", nullptr},
      {"inbox on Linux from HOME", Os::Linux, Env::Home, Drive::None, "inbox_path",
       R"("{p}/Korvane Inbox")", "Korvane Inbox/Importiert", nullptr},
      {"inbox without a profile folder", Os::Windows, Env::Nothing, Drive::None, "inbox_path",
       kNoHome, nullptr, "Korvane Inbox"},
      {"Windows ignores HOME", Os::Windows, Env::Home, Drive::Folder, "inbox_path", kNoHome,
       nullptr, "Korvane Inbox"},
      {"empty USERPROFILE counts as unset", Os::Windows, Env::EmptyUserProfile, Drive::Folder,
       "icloud_inbox_status", kICloudUnsupported, nullptr, nullptr},
      {"status without a profile folder", Os::Windows, Env::Nothing, Drive::None,
       "icloud_inbox_status", kICloudUnsupported, nullptr, nullptr},
      {"status without iCloud Drive", Os::Windows, Env::UserProfile, Drive::None,
       "icloud_inbox_status", kICloudNotInstalled, nullptr, nullptr},
      {"status with iCloud Drive as a file", Os::Windows, Env::UserProfile, Drive::RegularFile,
       "icloud_inbox_status", kICloudNotInstalled, nullptr, nullptr},
      {"status available, creates nothing", Os::Windows, Env::UserProfile, Drive::Folder,
       "icloud_inbox_status", kICloudAvailable, nullptr, "iCloudDrive/Korvane-Erfassung"},
      {"Linux has no iCloud Drive, even with the folder", Os::Linux, Env::Home, Drive::Folder,
       "icloud_inbox_status", kICloudUnsupported, nullptr, nullptr},
      {"setup without a profile folder", Os::Windows, Env::Nothing, Drive::None,
       "setup_iphone_watch_folder", kSetupUnsupported, nullptr, nullptr},
      {"setup without iCloud Drive", Os::Windows, Env::UserProfile, Drive::None,
       "setup_iphone_watch_folder", kSetupNotInstalled, nullptr, "iCloudDrive"},
      {"setup with iCloud Drive as a file", Os::Windows, Env::UserProfile, Drive::RegularFile,
       "setup_iphone_watch_folder", kSetupNotInstalled, nullptr, nullptr},
      {"setup on Linux", Os::Linux, Env::Home, Drive::Folder, "setup_iphone_watch_folder",
       kSetupUnsupported, nullptr, "iCloudDrive/Korvane-Erfassung"},
      {"setup creates the capture folder", Os::Windows, Env::UserProfile, Drive::Folder,
       "setup_iphone_watch_folder", R"("{p}/iCloudDrive/Korvane-Erfassung")",
       "iCloudDrive/Korvane-Erfassung", nullptr},
      {"setup blocked by a file", Os::Windows, Env::UserProfile, Drive::CaptureIsFile,
       "setup_iphone_watch_folder", "error: Ordner konnte nicht angelegt werden: ", nullptr,
       nullptr},
      {"both sources, iCloud first", Os::Windows, Env::UserProfile, Drive::Folder,
       "capture_source_status", "[" + kICloudAvailable + "," + kMeeting + "]", nullptr, nullptr},
      {"both sources on Linux", Os::Linux, Env::Home, Drive::None, "capture_source_status",
       "[" + kICloudUnsupported + "," + kMeetingAvailable + "]", nullptr, nullptr},
      {"meeting companion on Windows", Os::Windows, Env::UserProfile, Drive::Folder,
       "meeting_companion_status", kMeeting, nullptr, nullptr},
      {"meeting companion on Linux", Os::Linux, Env::Home, Drive::None, "meeting_companion_status",
       kMeetingAvailable, nullptr, nullptr},
      {"meeting companion on macOS", Os::MacOS, Env::Home, Drive::None, "meeting_companion_status",
       kMeetingAvailable, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one profile folder, so it is emptied before each of them. Otherwise "Korvane
    // Inbox", made by the first two rows, would still be there when the third expects it to be
    // absent.
    for (const auto& entry : fs::directory_iterator(profile.path())) fs::remove_all(entry.path());
    prepare(row.drive);
    const std::string got = answer(source(row.os, row.env), row.command);
    // The system's error text varies, so the row for the blocked setup gives only the fixed
    // beginning. The second check demands that something follows it; the prefix alone would not
    // pass.
    if (row.expected.ends_with(": ")) {
      EXPECT_EQ(got.substr(0, row.expected.size()), row.expected);
      EXPECT_GT(got.size(), row.expected.size()) << "the system's error text is missing";
    } else {
      EXPECT_EQ(got, row.expected);
    }
    // A null `made` or `absent` means there is nothing to check. is_directory is stricter than
    // exists: a regular file of that name would fail here.
    if (row.made) {
      EXPECT_TRUE(fs::is_directory(profile.path() / row.made)) << row.made;
    }
    if (row.absent) {
      EXPECT_FALSE(fs::exists(profile.path() / row.absent)) << row.absent;
    }
  }
}

// Setup can be repeated: the second call finds its folder already there, must return the same
// answer and must leave the files in it alone.
TEST_F(CaptureSources, SetupTwiceGivesTheSamePathAndKeepsTheFolder) {
  prepare(Drive::Folder);
  const SourceEnv env = source(Os::Windows, Env::UserProfile);
  std::ofstream(profile.path() / "iCloudDrive" / "kept.txt") << "x";
  const std::string first = answer(env, "setup_iphone_watch_folder");
  // This works only if the first call really made the folder. If it did not, the stream fails
  // silently and the check for note.txt below reports it.
  std::ofstream(profile.path() / "iCloudDrive" / "Korvane-Erfassung" / "note.txt") << "Notiz";
  EXPECT_EQ(answer(env, "setup_iphone_watch_folder"), first);
  EXPECT_EQ(first, R"("{p}/iCloudDrive/Korvane-Erfassung")");
  EXPECT_TRUE(fs::exists(profile.path() / "iCloudDrive" / "Korvane-Erfassung" / "note.txt"));
  EXPECT_TRUE(fs::exists(profile.path() / "iCloudDrive" / "kept.txt"));
  // The status now points at the folder the setup made.
  EXPECT_EQ(answer(env, "icloud_inbox_status"), kICloudAvailable);
}

// Starts with a filled inbox, with one file at the top and one in Importiert, so that recreating
// or clearing either level would be noticed.
TEST_F(CaptureSources, InboxPathKeepsWhatTheInboxHolds) {
  const fs::path inbox = profile.path() / "Korvane Inbox";
  fs::create_directories(inbox / "Importiert");
  std::ofstream(inbox / "Importiert" / "alt.pdf") << "alt";
  std::ofstream(inbox / "neu.pdf") << "neu";
  EXPECT_EQ(answer(source(Os::Linux, Env::Home), "inbox_path"), R"("{p}/Korvane Inbox")");
  EXPECT_TRUE(fs::exists(inbox / "Importiert" / "alt.pdf"));
  EXPECT_TRUE(fs::exists(inbox / "neu.pdf"));
}

// The program's own table reads the running system's environment (the test program's HOME).
class CaptureSourceCommands : public capture::testing::PushTest {};

TEST_F(CaptureSourceCommands, ServedFromTheCaptureTableWithTheProcessEnvironment) {
  // The table comes by reference from capture_commands() and is not built for this test, so no
  // SourceEnv can be passed in here.
  core::Dispatcher dispatcher{{&capture_commands()}};
  auto call = [&](const char* name) {
    auto result = dispatcher.dispatch(app, core::Call{name, json::object(), "main"});
    // EXPECT and not ASSERT, because ASSERT returns without a value, which does not compile in a
    // lambda that returns a string. The next line therefore has to cope with an empty result
    // itself.
    EXPECT_TRUE(result.has_value()) << name;
    return result && result->ok() ? dump_compact(result->value()) : std::string("error");
  };
  // The expected paths hold only while the process HOME is this folder below the push fixture's
  // root.
  const fs::path home = capture::testing::push_paths().root / "home";
  // Here the path is not masked. Building the expected text through json gives it the same quotes
  // and escapes as a JSON answer.
  EXPECT_EQ(call("inbox_path"), json((home / "Korvane Inbox").string()).dump());
  EXPECT_TRUE(fs::is_directory(home / "Korvane Inbox" / "Importiert"));
  EXPECT_EQ(call("meeting_companion_status"), kMeetingAvailable);
  // Looks only at the opening bracket, so this proves a list was returned and says nothing about
  // its entries.
  EXPECT_EQ(call("capture_source_status").substr(0, 1), "[");
}

}  // namespace
}  // namespace korvane::capture
