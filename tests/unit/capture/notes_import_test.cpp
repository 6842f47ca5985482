/*
 * Checks the way of Apple Notes into the data job: script output is split into names and titles,
 * titles become file names, and the exported HTML is converted to text in a working folder that
 * the job imports. Shell scripts take the place of osascript and textutil through tool overrides,
 * which hold until they leave scope. The import returns before the job has ended, so a test waits
 * for the job's readers before it looks at the record, the events or the leftover folders.
 */
#include "capture/notes_import.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/dispatcher.hpp"
#include "base/utf8.hpp"
#include "capture/context.hpp"
#include "capture/data_jobs.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"
#include "push_fixture.hpp"

namespace korvane::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PushTest;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(NotesOutput, FolderNamesAndTitlesAreSplitAsTheScriptsPrintThem) {
  EXPECT_EQ(notes_folders_from_output("Notizen, Arbeit, Privat\n"),
            (std::vector<std::string>{"Notizen", "Arbeit", "Privat"}));
  // Names are split at a comma followed by a space, then trimmed, and empty ones are dropped. The
  // last comma has no space after it and stays in the name "A,".
  EXPECT_EQ(notes_folders_from_output("  A , , B, A,\n"), (std::vector<std::string>{"A", "B", "A,"}));
  EXPECT_TRUE(notes_folders_from_output(" \n").empty());

  // Empty titles are kept, since the line of a title is what ties it to its numbered HTML file.
  // All carriage returns at the end of a line go, and the final line break opens no further title.
  EXPECT_EQ(note_titles_from_output("Einkauf\r\n\nListe\r\r\n"),
            (std::vector<std::string>{"Einkauf", "", "Liste"}));
  EXPECT_EQ(note_titles_from_output("ohne Zeilenende"), std::vector<std::string>{"ohne Zeilenende"});
  EXPECT_EQ(note_titles_from_output("\n"), std::vector<std::string>{""});
  EXPECT_TRUE(note_titles_from_output("").empty());

  EXPECT_EQ(exported_note_name(1), "0001.html");
  EXPECT_EQ(exported_note_name(9999), "9999.html");
  // Four digits are the least, not the limit.
  EXPECT_EQ(exported_note_name(10000), "10000.html");
}

TEST(NoteNames, TitlesBecomeSafeUniqueNamesThatFit) {
  const std::string cjk200 = repeat("\u6f22", 200);  // 3 bytes each
  struct Row {
    const char* name;
    std::vector<std::string> titles;
    std::vector<std::string> files;
  };
  // The limits can be worked out. 84 characters of 3 bytes and ".md" make 255 bytes. With " (2)"
  // 82 fit, as 246 + 4 + 3 is 253 and one more would make 256. 63 characters of 4 bytes and ".md"
  // are 255 again. In the third row "a" meets "A", and "a (2)" meets "A (2)", so 3 is the first
  // free counter.
  const Row rows[] = {
      {"equal without regard to case", {"Einkauf", "einkauf", "Einkauf"},
       {"Einkauf.md", "einkauf (2).md", "Einkauf (3).md"}},
      {"blank and empty titles", {"   ", "", "\t"}, {"Notiz.md", "Notiz (2).md", "Notiz (3).md"}},
      {"a suffix goes on the cut title, the first free counter wins",
       {"A", "A (2)", "a"}, {"A.md", "A (2).md", "a (3).md"}},
      {"separators and control characters", {" Plan/2024: Q1\x01 "}, {"Plan-2024- Q1.md"}},
      {"longer than 120 characters", {repeat("x", 130) + "yyy"}, {repeat("x", 120) + ".md"}},
      {"cut then trimmed", {repeat("x", 119) + " tail"}, {repeat("x", 119) + ".md"}},
      {"a wide script is cut to fit 255 bytes, suffix included", {cjk200, cjk200},
       {repeat("\u6f22", 84) + ".md", repeat("\u6f22", 82) + " (2).md"}},
      {"four-byte characters are never split", {repeat("\U0001F600", 100)},
       {repeat("\U0001F600", 63) + ".md"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The names given out are remembered here, so each row starts with a new one.
    NoteNames names;
    std::vector<std::string> files;
    for (const auto& title : row.titles) files.push_back(names.reserve(title));
    EXPECT_EQ(files, row.files);
    for (const auto& file : files) {
      EXPECT_LE(file.size(), kFileNameBytes);
      // A cut in the middle of a character would leave bytes that are no UTF-8.
      EXPECT_TRUE(utf8::is_valid(file));
    }
  }
}

// A shell script standing in for a macOS tool.
fs::path stand_in(const fs::path& folder, const std::string& name, const std::string& body) {
  const fs::path path = folder / name;
  // The stream closes with this statement, so the whole script is on disk before it is run. A
  // script of the same name from an earlier row is overwritten.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class NotesImport : public PushTest {
 protected:
  void SetUp() override {
    PushTest::SetUp();
    use_engine("", record, {{"KORVANE_FAKE_DATA", ""}});
    // Refuses other arguments, then strips the tags: the fourth argument is the text file to
    // write, the fifth the HTML file to read.
    textutil_ = stand_in(tools_.path(), "textutil",
                         "[ \"$1 $2 $3\" = '-convert txt -output' ] || exit 2\n"
                         "sed 's/<[^>]*>//g' \"$5\" > \"$4\"");
  }
  void TearDown() override {
    // Ends a job that is still hanging. The wait makes sure that no reader is at work when the
    // base fixture is taken down.
    data_cancel(state.capture.data);
    EXPECT_TRUE(korvane::testing::eventually([] { return running_data_job_readers() == 0; }));
    PushTest::TearDown();
  }

  // An osascript that exports `notes` (title, body; an empty body writes no file) for the filter
  // "Privat" or all notes, after checking how it is called.
  fs::path notes_script(const std::vector<std::pair<std::string, std::string>>& notes) {
    // The first argument is the script file, the second the existing folder to export to. Titles
    // and bodies are put in single quotes, so they must not contain one.
    std::string body =
        "grep -q 'every note of folder' \"$1\" || exit 3\n"
        "[ -d \"$2\" ] || exit 4\n";
    std::string titles;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // The number counts notes without a file too: with the second note empty, the third is still
      // 0003.html and matches the third title.
      if (!notes[i].second.empty()) {
        body += "printf '%s' '" + notes[i].second + "' > \"$2/" + exported_note_name(i + 1) + "\"\n";
      }
      titles += notes[i].first + "\n";
    }
    body += "printf '%s' '" + titles + "'";
    return stand_in(tools_.path(), "osascript", body);
  }

  // The working folders still in the private temporary folder.
  static std::vector<std::string> work_folders() {
    std::vector<std::string> left;
    auto base = platform::private_temp_dir();
    // The error is returned as an entry, so a comparison with an empty list fails and shows it.
    if (!base) return {"no private folder: " + base.error()};
    for (const auto& entry : fs::directory_iterator(*base)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("korvane-notes-")) left.push_back(name);
    }
    return left;
  }

  korvane::testing::ScopedTempDir tools_;
  fs::path textutil_;
};

TEST_F(NotesImport, ConvertedNotesGoToTheDataJobAndTheFolderGoesWithIt) {
  const std::string cjk200 = repeat("\u6f22", 200);
  platform::ScopedToolOverride osascript(
      platform::Tool::Osascript,
      notes_script({{"Einkauf", "<p>Milch</p>"},
                    {"Fehlt", ""},  // no HTML file: skipped without taking its title
                    {"einkauf", "<b>Brot</b>"},
                    {"fehlt", "<i>da</i>"},
                    {"Einkauf", "Eier"},
                    {cjk200, "lang"}}));
  platform::ScopedToolOverride textutil(platform::Tool::Textutil, textutil_);

  auto converted = import_apple_notes(app, "Privat");
  ASSERT_TRUE(converted) << converted.error();
  // Six notes less the one without an HTML file.
  EXPECT_EQ(*converted, 5u);
  // The record and the last event are complete only when the job has ended.
  ASSERT_TRUE(korvane::testing::eventually([] { return running_data_job_readers() == 0; }));

  const json run = read_record(record);
  ASSERT_EQ(run["argv"].size(), 2u);
  EXPECT_EQ(run["argv"][0], "--import-dir");
  EXPECT_TRUE(fs::path(run["argv"][1].get<std::string>()).filename().string().starts_with("korvane-notes-"));
  // "fehlt" gets no counter because the skipped "Fehlt" reserved nothing, while the third
  // "Einkauf" gets 3.
  EXPECT_EQ(run["data_import"]["files"],
            (json{{"Einkauf.md", "Milch"},
                  {"einkauf (2).md", "Brot"},
                  {"fehlt.md", "da"},
                  {"Einkauf (3).md", "Eier"},
                  {repeat("\u6f22", 84) + ".md", "lang"}}));
  const auto events = shell.data_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "done");
  EXPECT_EQ(events.back()["ok"], 5);
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

TEST_F(NotesImport, FailuresBeforeTheJobLeaveNoWorkingFolder) {
  struct Row {
    const char* name;
    std::optional<std::string> osascript;  ///< none: no scripting program
    std::string textutil;                  ///< empty: the working one
    std::string error;                     ///< a prefix when it ends in "…"
  };
  // The limit row replaces the shell by the sleep, so no child is left behind when the program is
  // stopped. The last row gives a title and its HTML file, so that the conversion alone fails.
  const Row rows[] = {
      {"no scripting program", std::nullopt, "", "osascript nicht startbar: …"},
      {"access refused", "exit 1", "", std::string(platform::kOsascriptPermissionText)},
      {"past the limit", "exec sleep 30", "", std::string(platform::kOsascriptTimeoutText)},
      {"an empty folder", "exit 0", "", std::string(kNoNotesText)},
      {"titles but no files", "printf 'A\\nB\\n'", "", std::string(kNoNotesText)},
      {"every conversion fails", "printf x > \"$2/0001.html\"; echo A", "exit 1",
       std::string(kNoNotesText)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<fs::path> program;
    if (row.osascript) program = stand_in(tools_.path(), "osascript", *row.osascript);
    // An empty value makes the tool count as missing.
    platform::ScopedToolOverride osascript(platform::Tool::Osascript, program);
    platform::ScopedToolOverride textutil(
        platform::Tool::Textutil,
        row.textutil.empty() ? textutil_ : stand_in(tools_.path(), "textutil-bad", row.textutil));
    // One second each, so that the row sleeping 30 seconds ends soon.
    auto converted = import_apple_notes(app, "", NotesLimits{1s, 1s});
    ASSERT_FALSE(converted);
    if (row.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, which are cut off to get the prefix.
      EXPECT_TRUE(converted.error().starts_with(row.error.substr(0, row.error.size() - 3)))
          << converted.error();
    } else {
      EXPECT_EQ(converted.error(), row.error);
    }
    EXPECT_EQ(work_folders(), std::vector<std::string>{});
  }
  EXPECT_TRUE(shell.data_events().empty());
}

TEST_F(NotesImport, ABusyDataJobRefusesTheLastStep) {
  use_engine("", record, {{"KORVANE_FAKE_DATA", "hang"}});
  // This job hangs and keeps the place taken, so the import gets through export and conversion and
  // is refused only when it starts its own job.
  ASSERT_TRUE(run_data_job(app, {"--export-zip", (inputs.path() / "x.zip").string()}));
  platform::ScopedToolOverride osascript(platform::Tool::Osascript,
                                         notes_script({{"Einkauf", "Milch"}}));
  platform::ScopedToolOverride textutil(platform::Tool::Textutil, textutil_);
  core::Dispatcher dispatcher({&notes_import_commands()});
  auto answer = dispatcher.dispatch(app, core::Call{"import_apple_notes", {{"folder", "Privat"}}, "main"});
  // The outer value says that the command was found, the inner one whether it succeeded.
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), kDataJobBusyText);
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

TEST_F(NotesImport, FolderNamesComeFromNotes) {
  core::Dispatcher dispatcher({&notes_import_commands()});
  const core::Call call{"apple_notes_folders", json::object(), "main"};
  {
    // The block ends this override before the next one takes the tool away.
    platform::ScopedToolOverride osascript(
        platform::Tool::Osascript,
        stand_in(tools_.path(), "osascript",
                 "[ \"$1\" = -e ] && [ \"$2\" = 'tell application \"Notes\" to get name of every folder' ]"
                 " || exit 2\necho 'Notizen, Arbeit, Privat'"));
    auto answer = dispatcher.dispatch(app, call);
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "");
    EXPECT_EQ(answer->value(), ordered_json({"Notizen", "Arbeit", "Privat"}));
  }
  platform::ScopedToolOverride none(platform::Tool::Osascript, std::nullopt);
  auto answer = dispatcher.dispatch(app, call);
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok());
  EXPECT_TRUE(answer->error().starts_with("osascript nicht startbar: ")) << answer->error();
}

}  // namespace
}  // namespace korvane::capture
