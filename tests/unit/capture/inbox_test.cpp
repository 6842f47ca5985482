/*
 * Runs the watch-folder import against real folders on disk and checks where the files end up. A
 * test lays out files with chosen ages, runs a pass at a fixed moment and compares the returned
 * paths with the folders' contents. Two tests call the listing and the move directly; the others
 * mostly go through run_inbox_pass, which also fills the startup queue, raises shell events,
 * starts push sessions and, when given an InboxMemory, skips unchanged folders. Reading the queue
 * empties it, while shell events pile up until a test clears them, so both matter when rows share
 * one fixture.
 */
#include "capture/inbox.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

using testing::PushTest;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Every pass of a test looks at the folders at this moment; file ages are set against it.
const InboxClock::time_point kNow =
    InboxClock::time_point(std::chrono::duration_cast<InboxClock::duration>(seconds(1'800'000'000)));

// Paths are built below the inputs folder of PushTest, and the app, state and shell of that base
// are what a pass works on. They live for a whole test, not for one table row, so the tests reset
// what a row leaves behind.
class Inbox : public PushTest {
 protected:
  // A file below the test folder, last modified `age` before kNow.
  fs::path put(const fs::path& relative, milliseconds age = seconds(10),
               const std::string& content = "Inhalt") {
    const fs::path path = inputs.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // The age comes last, because writing the content sets the modification time to the real
    // clock.
    age_file(path, age);
    return path;
  }
  static void age_file(const fs::path& path, milliseconds age) {
    // A negative age gives a time after kNow, which is how a file from the future is made.
    const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((kNow - age).time_since_epoch());
    struct timespec times[2];
    for (auto& t : times) {
      // An age of 1999 ms gives 1'799'999'998 whole seconds and a rest of 1'000'000 ns, so the
      // file stays one millisecond short of two seconds old.
      t.tv_sec = static_cast<time_t>(when.count() / 1'000'000'000);
      t.tv_nsec = static_cast<long>(when.count() % 1'000'000'000);
    }
    // Without following links, a link would get the time itself and its target would keep its own.
    // A failed ASSERT leaves just this helper, so the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // The names directly inside a folder, sorted.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code, a folder that is missing or cannot be opened gives an empty set and no
    // exception. An empty result is therefore no proof that the folder exists.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
  }
  std::vector<std::string> queued() {
    std::vector<std::string> paths;
    // Taking the files empties the queue: a second call gives just what was queued since the
    // first.
    for (auto& file : state.capture.startup_files.take_all()) paths.push_back(file.path);
    return paths;
  }
  int files_received() const {
    // Counts since the events were last cleared, not since the last pass.
    return static_cast<int>(std::count_if(shell.events.begin(), shell.events.end(),
                                          [](const auto& e) { return e.name == "files-received"; }));
  }
  static std::string imported(const fs::path& folder, const std::string& name) {
    return (folder / kImportSubfolder / name).string();
  }
};

TEST_F(Inbox, MovesOnlySettledVisibleRegularFilesUnderAFreeName) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, milliseconds>> files;  // relative to the watch folder
    std::vector<std::string> links;  // links to a file outside the folder; "fehlt.md" dangles
    std::set<std::string> moved;     // what the pass returns, as names inside Importiert
    std::set<std::string> left;      // what stays in the watch folder
    // All names in Importiert after the pass, those that were there before included.
    std::set<std::string> importiert;
  };
  // The last row shows the numbering. Notiz.txt and Notiz-1.txt are taken, so the file becomes
  // Notiz-2.txt. The number goes before the last extension alone, giving Archiv.tar-1.gz, and at
  // the end where there is no extension, giving README-1. A folder takes a name as well: putting
  // Bild.png/x makes Bild.png a folder, so the picture becomes Bild-1.png.
  const Row rows[] = {
      {"two whole seconds old is settled, younger or future is not",
       {{"alt.txt", seconds(2)}, {"jung.txt", milliseconds(1999)}, {"zukunft.txt", seconds(-1)}},
       {},
       {"alt.txt"},
       {"jung.txt", "zukunft.txt", "Importiert"},
       {"alt.txt"}},
      {"hidden files and sub-folders stay, sub-folders are not entered",
       {{".versteckt", seconds(10)}, {"Ordner/drin.txt", seconds(10)}, {"ok", seconds(10)}},
       {},
       {"ok"},
       {".versteckt", "Ordner", "Importiert"},
       {"ok"}},
      {"a link to a file is followed, a dangling link stays",
       {},
       {"verweis.md", "fehlt.md"},
       {"verweis.md"},
       {"fehlt.md", "Importiert"},
       {"verweis.md"}},
      {"taken names get the next free number before the extension",
       {{"Notiz.txt", seconds(10)}, {"Importiert/Notiz.txt", seconds(10)},
        {"Importiert/Notiz-1.txt", seconds(10)}, {"Archiv.tar.gz", seconds(10)},
        {"Importiert/Archiv.tar.gz", seconds(10)}, {"README", seconds(10)},
        {"Importiert/README", seconds(10)}, {"Bild.png", seconds(10)}, {"Importiert/Bild.png/x", seconds(10)}},
       {},
       {"Notiz-2.txt", "Archiv.tar-1.gz", "README-1", "Bild-1.png"},
       {"Importiert"},
       {"Notiz.txt", "Notiz-1.txt", "Notiz-2.txt", "Archiv.tar.gz", "Archiv.tar-1.gz", "README",
        "README-1", "Bild.png", "Bild-1.png"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared at the start of a row and not at its end, because the checks after the loop read
    // what the numbering row left. That row has to stay the last one.
    const fs::path folder = inputs.path() / "w";
    fs::remove_all(folder);
    fs::create_directories(folder / kImportSubfolder);
    // The content holds the path the file was put at, so a file can still be told from its
    // namesake after the move.
    for (const auto& [name, age] : row.files) put(fs::path("w") / name, age, "neu " + name);
    // The default age of ten seconds makes the target a settled file. The links themselves carry
    // the time of the real clock.
    const fs::path outside = put("aussen.md");
    for (const auto& name : row.links) {
      fs::create_symlink(name == "fehlt.md" ? inputs.path() / "nirgends" : outside, folder / name);
    }

    std::set<std::string> moved;
    for (const auto& path : import_watch_folder(folder, kNow)) {
      // The pass returns full paths to the new places; the names alone are compared with the row
      // below.
      EXPECT_EQ(fs::path(path).parent_path(), folder / kImportSubfolder);
      moved.insert(fs::path(path).filename().string());
    }
    EXPECT_EQ(moved, row.moved);
    EXPECT_EQ(names_in(folder), row.left);
    EXPECT_EQ(names_in(folder / kImportSubfolder), row.importiert);
  }
  // Nothing that was there before was written over.
  EXPECT_EQ(korvane::testing::read_file(inputs.path() / "w" / kImportSubfolder / "Notiz.txt"),
            "neu Importiert/Notiz.txt");
  EXPECT_EQ(korvane::testing::read_file(inputs.path() / "w" / kImportSubfolder / "Notiz-2.txt"),
            "neu Notiz.txt");
}

TEST_F(Inbox, AMoveNeverReplacesAnEntryAndNeverLosesTheFile) {
  struct Row {
    const char* name;
    bool source_exists;
    std::string at_target;  // "", "file" or "link" (dangling)
    // An errno value, or 0 when the file was moved.
    int expected;
  };
  const Row rows[] = {
      {"free name", true, "", 0},
      {"a file took the name meanwhile", true, "file", EEXIST},
      {"a dangling link took the name", true, "link", EEXIST},
      {"the file vanished before the move", false, "", ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path from = inputs.path() / "quelle.txt", to = inputs.path() / "ziel.txt";
    // Removing takes a link itself, not its target, and a missing entry is no error. This clears
    // the dangling link of the third row, which would otherwise still hold the name in the fourth.
    fs::remove(from);
    fs::remove(to);
    if (row.source_exists) put("quelle.txt", seconds(10), "quelle");
    if (row.at_target == "file") put("ziel.txt", seconds(10), "schon da");
    // A check that follows links would call this name free, and a plain rename would replace the
    // link.
    if (row.at_target == "link") fs::create_symlink(inputs.path() / "nirgends", to);

    EXPECT_EQ(move_without_replacing(from, to), row.expected);
    if (row.expected == 0) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(korvane::testing::read_file(to), "quelle");
    } else {
      // After a failed move the source has to be as it was: still there with its content, or still
      // missing.
      EXPECT_EQ(fs::exists(from), row.source_exists);
      if (row.source_exists) {
        EXPECT_EQ(korvane::testing::read_file(from), "quelle");
      }
      if (row.at_target == "file") {
        EXPECT_EQ(korvane::testing::read_file(to), "schon da");
      } else if (row.at_target == "link") {
        EXPECT_TRUE(fs::is_symlink(to));
      } else {
        // The status of the entry itself is asked for, so that even a dangling link at the target
        // would count as something left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
      }
    }
  }
}

TEST_F(Inbox, FoldersThatCannotBeUsedLoseNothingAndAreTriedAgain) {
  const bool rights_bind = ::geteuid() != 0;  // the superuser passes every file right
  struct Row {
    const char* name;
    bool needs_rights;
    // Makes the folder unusable before the first pass; mend undoes exactly that, so that the
    // second pass can succeed.
    std::function<void(const fs::path& folder)> spoil;
    std::function<void(const fs::path& folder)> mend;
  };
  const auto set_rights = [](const fs::path& path, fs::perms rights) { fs::permissions(path, rights); };
  // put takes a path below the inputs folder, so the first row passes the folder's last name
  // alone, which works because the folder lies directly in there. Write and execute without read
  // lets entries be reached by name but not listed. Read and execute on Importiert lets it be
  // listed but takes no new entry.
  const Row rows[] = {
      {"Importiert is a file", false,
       [&](const fs::path& f) { put(f.filename() / kImportSubfolder, seconds(10), "kein Ordner"); },
       [](const fs::path& f) { fs::remove(f / kImportSubfolder); }},
      {"the watch folder cannot be listed", true,
       [&](const fs::path& f) { set_rights(f, fs::perms::owner_write | fs::perms::owner_exec); },
       [&](const fs::path& f) { set_rights(f, fs::perms::owner_all); }},
      {"Importiert cannot be written", true,
       [&](const fs::path& f) {
         // The row starts with b.txt alone, so the subfolder has to be made before its rights can
         // be taken away.
         fs::create_directories(f / kImportSubfolder);
         set_rights(f / kImportSubfolder, fs::perms::owner_read | fs::perms::owner_exec);
       },
       [&](const fs::path& f) { set_rights(f / kImportSubfolder, fs::perms::owner_all); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // For the superuser the folder would stay usable, and the first pass would already move the
    // file.
    if (row.needs_rights && !rights_bind) continue;
    const fs::path folder = inputs.path() / "kaputt";
    fs::remove_all(folder);
    put("kaputt/b.txt", seconds(10), "b");
    row.spoil(folder);
    // A watch folder is its path, whether its files are pushed automatically, and the profile text
    // for that push.
    const std::vector<settings::WatchFolder> folders = {{folder.string(), false, ""}};
    EXPECT_TRUE(run_inbox_pass(app, folders, kNow).manual.empty());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(files_received(), 0);

    row.mend(folder);
    // Checked between the passes: the failed one must have left the file in its old place with its
    // content.
    EXPECT_EQ(korvane::testing::read_file(folder / "b.txt"), "b");
    // No memory is passed and the time is the same, so the mended folder is the one thing that
    // differs from the first pass.
    run_inbox_pass(app, folders, kNow);
    EXPECT_EQ(queued(), (std::vector<std::string>{imported(folder, "b.txt")}));
    EXPECT_EQ(korvane::testing::read_file(folder / kImportSubfolder / "b.txt"), "b");
    // The next row expects a count of 0 after its failed pass.
    shell.events.clear();
  }

  // A watch folder path that names a file leaves the file alone.
  const fs::path file = put("datei.txt", seconds(10), "bleibt");
  EXPECT_TRUE(run_inbox_pass(app, {{file.string(), true, ""}}, kNow).auto_push.empty());
  EXPECT_EQ(korvane::testing::read_file(file), "bleibt");
  // Covers all passes of this test: a folder that cannot be used is not reported to the user.
  EXPECT_TRUE(shell.notifications.empty());
}

TEST_F(Inbox, MissingFoldersAreMadeAgainAndBlankOnesSkipped) {
  const fs::path gone = inputs.path() / "entfernt" / "Inbox";
  const fs::path cwd = fs::current_path();
  // A path of blanks would be taken relative to the working directory. Working inside the inputs
  // folder means that a folder made by mistake turns up where the check below looks for it.
  fs::current_path(inputs.path());
  const auto pass = run_inbox_pass(app, {{"   ", true, ""}, {gone.string(), false, ""}}, kNow);
  // Set back before the checks, since the working directory belongs to the whole process and
  // outlives this test.
  fs::current_path(cwd);
  // The missing parent, the watch folder and its Importiert are all made in one pass.
  EXPECT_TRUE(fs::is_directory(gone / kImportSubfolder));
  EXPECT_TRUE(names_in(gone / kImportSubfolder).empty());
  EXPECT_FALSE(fs::exists(inputs.path() / "   "));
  EXPECT_TRUE(pass.manual.empty());
  EXPECT_TRUE(pass.auto_push.empty());
  EXPECT_EQ(files_received(), 0);
}

// The watcher's memory passes over a folder that is as a quiet pass left it; every change of
// the folder itself is seen at the next pass.
TEST_F(Inbox, AQuietFolderIsPassedOverUntilItChanges) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& folder)> change;
  };
  // A rename keeps the file's modification time, ten seconds before kNow, so the changed times of
  // the folder are what gives the new file away. In the third row nothing changes between the
  // passes; time alone makes the file ready.
  const Row rows[] = {
      {"a file copied in", [&](const fs::path& folder) { put(folder.filename() / "neu.txt"); }},
      {"a file renamed in",
       [&](const fs::path& folder) { fs::rename(put("anderswo/neu.txt"), folder / "neu.txt"); }},
      // The young file itself is put below: a pass that leaves a file waiting keeps no memory.
      {"a file that was too young at the earlier passes", [](const fs::path&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InboxMemory memory;
    const fs::path folder = inputs.path() / "still";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The row is recognised by the start of its name, so rewording the name would leave the young
    // file out.
    const bool young = std::string_view(row.name).starts_with("a file that was too young");
    // 500 ms old at the first two passes and 2500 ms at the third, which is past the two seconds a
    // file needs to settle.
    if (young) put("still/neu.txt", milliseconds(500));
    // The first pass makes Importiert and so changes the folder itself; the second finds the
    // folder as the first left it.
    EXPECT_TRUE(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow, &memory).manual.empty());
    EXPECT_TRUE(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow, &memory).manual.empty());
    row.change(folder);
    // The path must come back although the memory has seen this folder twice without anything to
    // take.
    EXPECT_EQ(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow + seconds(2), &memory).manual,
              std::vector<std::string>{imported(folder, "neu.txt")});
    state.capture.startup_files.take_all();
  }

  // A quiet folder is passed over without making sure of its `Importiert`: taking that away
  // changes the folder, and the next pass makes it again.
  {
    InboxMemory memory;
    const fs::path folder = inputs.path() / "ohne";
    fs::create_directories(folder);
    EXPECT_TRUE(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow, &memory).manual.empty());
    EXPECT_TRUE(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow, &memory).manual.empty());
    // This removes an empty folder only, which Importiert still is because no file was imported.
    fs::remove(folder / kImportSubfolder);
    (void)run_inbox_pass(app, {{folder.string(), false, ""}}, kNow + seconds(2), &memory);
    EXPECT_TRUE(fs::is_directory(folder / kImportSubfolder));
  }

  // A link whose target appears later changes nothing in the folder: a folder with a link is
  // not remembered, so the file is taken at the next pass.
  InboxMemory memory;
  const fs::path folder = inputs.path() / "verweis";
  fs::create_directories(folder);
  fs::create_symlink(inputs.path() / "ziel.txt", folder / "link.txt");
  EXPECT_TRUE(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow, &memory).manual.empty());
  put("ziel.txt");
  // The moved file carries the name of the link, not that of its target ziel.txt.
  EXPECT_EQ(run_inbox_pass(app, {{folder.string(), false, ""}}, kNow + seconds(2), &memory).manual,
            std::vector<std::string>{imported(folder, "link.txt")});
}

// Only where a folder's times follow its entries is a quiet folder remembered; elsewhere (a
// network or FUSE mount) every pass lists it, so a new file never waits beyond one pass.
TEST_F(Inbox, AQuietFolderIsRememberedOnlyOnFileSystemsWhoseFolderTimesMove) {
  // A type that is not known, here 0, counts as one whose times stand still. That costs a listing
  // at each pass but cannot hide a new file.
  const struct {
    const char* name;
    long type;
    bool follows;
  } types[] = {
      {"ext4", 0xEF53, true},        {"xfs", 0x58465342, true},   {"btrfs", 0x9123683E, true},
      {"tmpfs", 0x01021994, true},   {"nfs", 0x6969, false},      {"fuse", 0x65735546, false},
      {"cifs", 0xFF534D42, false},   {"smb2", 0xFE534D42, false}, {"overlay", 0x794C7630, false},
      {"unknown", 0, false},
  };
  for (const auto& row : types) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::times_follow_changes(row.type), row.follows);
  }

  const fs::path folder = inputs.path() / "mount";
  fs::create_directories(folder);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The folder's times come from the real clock here, so the moment given to the memory does too
  // and not kNow. It lies five seconds ahead, well after the folder was made.
  const auto later = InboxClock::now() + seconds(5);
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "times follow entries" : "times may stand still");
    // The answer about the file system is handed in, so both cases can be tried on whatever file
    // system holds the test folder.
    InboxMemory memory([trusted](const std::string&) { return trusted; });
    memory.record(folder.string(), &info, false, later);
    // The same folder with the same times is quiet in one case and not in the other; the handed-in
    // answer alone decides.
    EXPECT_EQ(memory.quiet(folder.string(), info), trusted);
  }
}

TEST_F(Inbox, ManualFilesAreQueuedInFolderOrderAndTheMainWindowComesForwardAsItIs) {
  struct Row {
    const char* name;
    bool main_exists;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"existing main window is shown and focused, not restored",
       true, {"show main", "focus main"}},
      {"no main window: none is made", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    shell.windows.clear();
    shell.calls.clear();
    shell.events.clear();
    if (row.main_exists) shell.windows["main"] = {};
    // The folder zwei is listed before eins, and z.txt is expected before a.txt. A result sorted
    // by name would fail.
    const fs::path first = inputs.path() / "eins", second = inputs.path() / "zwei";
    fs::remove_all(first);
    fs::remove_all(second);
    put("zwei/z.txt");
    put("eins/a.txt");
    // The profile text on the second folder has no effect here: without automatic push its files
    // join the same manual list.
    const auto pass = run_inbox_pass(app, {{second.string(), false, ""}, {first.string(), false, "work"}}, kNow);
    // Posted work has to run before the window calls are compared.
    shell.run_posted();
    const std::vector<std::string> expected = {imported(second, "z.txt"), imported(first, "a.txt")};
    EXPECT_EQ(pass.manual, expected);
    EXPECT_EQ(queued(), expected);
    // One event stands for the files of both folders.
    EXPECT_EQ(files_received(), 1);
    EXPECT_EQ(shell.calls, row.calls);
    EXPECT_TRUE(shell.engine_events().empty());

    // The next pass finds nothing new and announces nothing.
    shell.events.clear();
    // The file now lies in Importiert, which a pass does not enter, so it is not taken twice.
    EXPECT_TRUE(run_inbox_pass(app, {{second.string(), false, ""}}, kNow).manual.empty());
    EXPECT_EQ(files_received(), 0);
  }
}

TEST_F(Inbox, AutoPushFoldersStartOneAutomaticSessionPerProfileText) {
  write_typed_settings();
  const fs::path a = inputs.path() / "a", b = inputs.path() / "b", c = inputs.path() / "c",
                 m = inputs.path() / "m";
  put("a/1.txt");
  put("b/2.txt");
  put("c/3.txt");
  put("m/4.txt");
  // The folders a and b share the empty profile text but are not neighbours, and the manual folder
  // m has the same text. Files are thus grouped by text across the list, and m stays out of the
  // group.
  const std::vector<settings::WatchFolder> folders = {{a.string(), true, ""},
                                                      {m.string(), false, ""},
                                                      {c.string(), true, "gbrain-default"},
                                                      {b.string(), true, ""}};
  const auto pass = run_inbox_pass(app, folders, kNow);
  EXPECT_EQ(pass.auto_push.size(), 2u);
  EXPECT_EQ(queued(), (std::vector<std::string>{imported(m, "4.txt")}));

  // Both sessions end; each was started with its group's files, in folder order.
  ASSERT_TRUE(shell.wait_for([](const std::vector<json>& events) {
    // Sessions run on after the pass returns, so the events and the history are complete only once
    // both have ended.
    return std::count_if(events.begin(), events.end(),
                         [](const json& e) { return e.value("event", "") == "session_done"; }) == 2;
  }));
  std::map<json, json> files_by_session;
  for (const auto& event : shell.engine_events()) {
    if (event.value("event", "") == "session_started") files_by_session[event["session"]] = event["files"];
  }
  // Which session started first is left open by comparing a set of file lists. The order inside a
  // list still counts: a before b.
  std::set<json> groups;
  for (const auto& [session, files] : files_by_session) groups.insert(files);
  EXPECT_EQ(groups, (std::set<json>{json({imported(a, "1.txt"), imported(b, "2.txt")}),
                                    json({imported(c, "3.txt")})}));

  // Pushed without asking, each line under its session's profile text.
  std::map<std::string, std::string> gbrain_by_file;
  for (const auto& line : history_lines()) {
    EXPECT_EQ(line["status"], "ok");
    gbrain_by_file[line["file"].get<std::string>()] = line["gbrain"].get<std::string>();
  }
  EXPECT_EQ(gbrain_by_file, (std::map<std::string, std::string>{{imported(a, "1.txt"), ""},
                                                                {imported(b, "2.txt"), ""},
                                                                {imported(c, "3.txt"), "gbrain-default"}}));
  EXPECT_EQ(files_received(), 1);  // for the manual file only
}

TEST_F(Inbox, AFailedAutoPushStartIsReportedAndItsFilesAreQueuedForTheUser) {
  // With this PATH python3 is not found, so the session already fails to start and no engine event
  // appears.
  use_engine("", record, {{"PATH", "/nonexistent"}});
  const fs::path folder = inputs.path() / "auto";
  put("auto/x.pdf");
  put("auto/y.txt");
  const auto pass = run_inbox_pass(app, {{folder.string(), true, "work"}}, kNow);
  // The group is returned although its session did not start.
  ASSERT_EQ(pass.auto_push.count("work"), 1u);
  EXPECT_EQ(shell.notifications,
            (std::vector<std::pair<std::string, std::string>>{
                {"Korvane",
                 "Auto-Push fehlgeschlagen: python3 konnte nicht gestartet werden: No such file or directory (os error 2)"}}));
  EXPECT_EQ(files_received(), 1);
  // Taken from the pass and not written out, so the test does not fix the order of two files in
  // one folder. The queue must still keep the order the pass gave.
  std::vector<std::string> expected = pass.auto_push.at("work");
  EXPECT_EQ(expected.size(), 2u);
  EXPECT_EQ(queued(), expected);
  // The file stays where the import moved it; the queue refers to this new place.
  EXPECT_TRUE(fs::is_regular_file(folder / kImportSubfolder / "x.pdf"));
  EXPECT_TRUE(shell.engine_events().empty());
}

}  // namespace
}  // namespace korvane::capture
