#include "brain/exports.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "platform/tools.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace korvane::brain {
namespace {

// Whole seconds since the epoch, the unit of the time stamp in the exported names.
std::int64_t clock_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The error code makes a folder that does not exist count as empty instead of throwing, so a check
// for "nothing was written" also works if Downloads was not created.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_directory()) found.push_back(entry.path());
  }
  return found;
}

// A home and a temporary folder of the test's own, set before any thread of the test runs.
class ExportTest : public ::testing::Test {
 protected:
  // The home folder is named but not created, so an export has to make the whole path down to
  // Downloads itself. The temporary folder does exist, and the converter's record lies beside it,
  // not in it, so the record does not count as a leftover.
  void SetUp() override {
    std::filesystem::create_directories(temp_.path() / "tmp");
    env_.set("HOME", home())
        .set("TMPDIR", temp_.path() / "tmp")
        .unset("KORVANE_FAKE_SOFFICE")
        .set("KORVANE_FAKE_SOFFICE_RECORD", temp_.path() / "soffice-args.json");
  }
  std::filesystem::path home() const { return temp_.path() / "home"; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }

  testing::ScopedTempDir temp_;
  testing::ScopedEnv env_;
};

// The label rows show the cleaning: slash and colon each become a hyphen and outer blanks go, so "
// Q1/Q2: Plan " ends up as "Q1-Q2- Plan". A label with nothing left falls back to "Bericht".
TEST_F(ExportTest, MarkdownExportsWriteTheTextUnderTheirNames) {
  struct Row {
    const char* name;
    std::function<Result<std::string>()> run;
    std::string content;
    std::string name_pattern;  // {secs} stands for the time stamp
  };
  // 100 characters, of which the 80th is the blank. Cutting at 80 leaves 79 letters and the blank,
  // and trimming after the cut leaves the 79 letters; trimming just before it would leave a blank
  // in front of the time stamp.
  const std::string long_label = std::string(79, 'a') + " " + std::string(20, 'b');
  const Row rows[] = {
      {"answer", [] { return export_answer_markdown("# Antwort\n\nJa."); }, "# Antwort\n\nJa.",
       "korvane-antwort-{secs}.md"},
      {"empty answer", [] { return export_answer_markdown(""); }, "", "korvane-antwort-{secs}.md"},
      {"line breaks kept byte for byte", [] { return export_answer_markdown("a\r\nb\nc\r"); },
       "a\r\nb\nc\r", "korvane-antwort-{secs}.md"},
      {"draft", [] { return export_draft_markdown("Wochenbericht", "Text ü"); }, "Text ü",
       "korvane-entwurf-Wochenbericht-{secs}.md"},
      {"separators in the label", [] { return export_draft_markdown("  Q1/Q2: Plan ", "x"); }, "x",
       "korvane-entwurf-Q1-Q2- Plan-{secs}.md"},
      {"empty label", [] { return export_draft_markdown("", "x"); }, "x",
       "korvane-entwurf-Bericht-{secs}.md"},
      {"label that cleans to blanks", [] { return export_draft_markdown(" \t\r\n ", "x"); }, "x",
       "korvane-entwurf-Bericht-{secs}.md"},
      {"label cut at 80 characters, the blank at the cut trimmed",
       [&] { return export_draft_markdown(long_label, "x"); }, "x",
       "korvane-entwurf-" + std::string(79, 'a') + "-{secs}.md"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The export reads the clock itself, so its time stamp lies somewhere between these two
    // readings. Accepting each second in that range keeps the test stable when a second ends
    // during the export.
    const auto before = clock_secs();
    auto path = row.run();
    const auto after = clock_secs();
    ASSERT_TRUE(path.ok()) << path.error();
    const std::filesystem::path written(*path);
    EXPECT_EQ(written.parent_path(), downloads());
    EXPECT_EQ(testing::read_file(written), row.content);

    bool named = false;
    for (auto secs = before; secs <= after; ++secs) {
      std::string expected = row.name_pattern;
      // 6 is the length of the placeholder "{secs}".
      expected.replace(expected.find("{secs}"), 6, std::to_string(secs));
      named = named || written.filename() == expected;
    }
    EXPECT_TRUE(named) << written.filename();
    // Several rows share a name pattern. Without the removal, two of them in the same second would
    // collide and the later one would get a number.
    std::filesystem::remove(written);
  }
}

TEST_F(ExportTest, ATakenNameGetsTheNextNumberAndNothingIsReplaced) {
  std::filesystem::create_directories(downloads());
  std::ofstream(downloads() / "korvane-antwort-7.md") << "first";
  // A link to a target that does not exist. A test with exists() follows it and calls the name
  // free, yet the name is taken, so the next file has to skip (2) and become (3).
  std::filesystem::create_symlink(temp_.path() / "elsewhere", downloads() / "korvane-antwort-7 (2).md");

  auto third = write_new_file(downloads(), "korvane-antwort-7", ".md", "third");
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third->filename(), "korvane-antwort-7 (3).md");
  auto fourth = write_new_file(downloads(), "korvane-antwort-7", ".md", "fourth");
  ASSERT_TRUE(fourth.ok()) << fourth.error();
  EXPECT_EQ(fourth->filename(), "korvane-antwort-7 (4).md");

  EXPECT_EQ(testing::read_file(downloads() / "korvane-antwort-7.md"), "first");
  EXPECT_EQ(testing::read_file(*third), "third");
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "elsewhere"));  // the link was not followed
}

// 80 characters of a wide script are more bytes than a file name may hold.
TEST_F(ExportTest, LongLabelsInWideScriptsAreCutToFitTheFileSystem) {
  std::string emoji, cjk;
  for (int i = 0; i < 80; ++i) emoji += "😀";
  for (int i = 0; i < 80; ++i) cjk += "漢";
  // 80 emoji take 320 bytes and 80 CJK characters 240. The CJK label alone would fit into the 255
  // bytes common on Linux, but not with the 16 bytes of prefix, the time stamp and the extension.
  for (const auto& [name, label] : {std::pair{"emoji", emoji}, std::pair{"CJK", cjk}}) {
    SCOPED_TRACE(name);
    std::set<std::string> names;
    for (int copy = 0; copy < 3; ++copy) {
      auto path = export_draft_markdown(label, "x");
      ASSERT_TRUE(path.ok()) << path.error();
      const std::string file = std::filesystem::path(*path).filename().string();
      EXPECT_LE(file.size(), kMaxFileNameBytes);
      // A cut by bytes could split a character of three or four bytes and leave a name that is not
      // valid UTF-8.
      EXPECT_TRUE(utf8::is_valid(file));
      // Shows that a good part of the label is kept. 40 bytes are ten emoji, or 13 CJK characters
      // and the first byte of the 14th; the comparison is by bytes, so the split does no harm.
      EXPECT_EQ(file.rfind("korvane-entwurf-" + label.substr(0, 40), 0), 0u) << file;
      names.insert(file);
    }
    EXPECT_EQ(names.size(), 3u) << "copies in the same second get their numbers";
  }
}

// Only a taken name may lead to the next number. If these errors did too, the search would go on
// without end, as neither a longer name nor another number can help.
TEST_F(ExportTest, ANameThatCannotBeWrittenIsItsOwnErrorNotATakenName) {
  std::filesystem::create_directories(downloads());
  auto too_long = write_new_file(downloads(), std::string(300, 'a'), ".md", "x");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "File name too long (os error 36)");
  // write_new_file does not create the folder it is given; its caller has to.
  auto no_folder = write_new_file(downloads() / "missing", "a", ".md", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

TEST_F(ExportTest, WritersRacingForOneNameEachGetAFileOfTheirOwn) {
  std::filesystem::create_directories(downloads());
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  // Filled with an error beforehand, so a slot that no thread wrote to shows up as "not run". Each
  // writer has its own element, so no lock is needed.
  std::vector<Result<std::filesystem::path>> results(kWriters, fail("not run"));
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      results[i] = write_new_file(downloads(), "korvane-antwort-1", ".md", "writer " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  std::set<std::filesystem::path> paths;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error();
    paths.insert(*results[i]);
    // Every writer must find its own text at the path it was given; if the search for a free name
    // and the creation were two steps, two writers could end up in one file.
    EXPECT_EQ(testing::read_file(*results[i]), "writer " + std::to_string(i));
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kWriters));
}

TEST_F(ExportTest, ADownloadsFolderThatCannotBeMadeIsTheError) {
  // With a plain file in place of the home folder, Downloads cannot be created below it. The check
  // looks for the mark of a system error and leaves the number open.
  std::ofstream(home()) << "a file where the home folder should be";
  auto path = export_answer_markdown("x");
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().find("(os error "), std::string::npos) << path.error();
  auto docx = export_draft_docx("x", "<p>x</p>");
  EXPECT_FALSE(docx.ok());
}

TEST_F(ExportTest, DocumentExportConvertsTheDraftOrReportsTheConverter) {
  const platform::ScopedToolOverride soffice(platform::Tool::Soffice,
                                             testing::fixture_path("tools/soffice.py"));
  struct Row {
    const char* name;
    const char* mode;  // KORVANE_FAKE_SOFFICE, null = convert
    std::optional<std::string> error;
  };
  // The converter's message is used if it holds more than blanks, trimmed at the ends with its
  // inner line break kept. Exit code 0 is not enough for success: a missing or empty document is
  // reported as a failure too.
  const Row rows[] = {
      {"converted", nullptr, std::nullopt},
      {"failure with a message", "fail:1:  Error: source file could not be loaded\\n\\tdetail \\n",
       "Error: source file could not be loaded\n\tdetail"},
      {"failure with blanks only", "fail:1: \\n\\t ", "LibreOffice fehlgeschlagen"},
      {"success without a document", "nothing", "LibreOffice fehlgeschlagen"},
      {"success with an empty document", "empty", "LibreOffice fehlgeschlagen"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.mode) {
      env_.set("KORVANE_FAKE_SOFFICE", row.mode);
    } else {
      env_.unset("KORVANE_FAKE_SOFFICE");
    }
    auto path = export_draft_docx("Plan: Mai", "<h1>Plan</h1><p>für Mai</p>");
    if (row.error) {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error(), *row.error);
      EXPECT_TRUE(files_in(downloads()).empty());
    } else {
      ASSERT_TRUE(path.ok()) << path.error();
      const std::filesystem::path written(*path);
      EXPECT_EQ(written.parent_path(), downloads());
      // The digits are left open here, since the time stamp has its own check in the Markdown
      // test.
      EXPECT_TRUE(std::regex_match(written.filename().string(),
                                   std::regex(R"(korvane-entwurf-Plan- Mai-\d+\.docx)")))
          << written.filename();
      // The stand-in's document holds what it was given to convert.
      EXPECT_EQ(testing::read_file(written),
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                "<h1>Plan</h1><p>für Mai</p></body></html>");
      auto args = parse_json(testing::read_file(temp_.path() / "soffice-args.json"));
      ASSERT_TRUE(args.ok());
      const auto& list = *args;
      EXPECT_NE(std::find(list.begin(), list.end(), "--headless"), list.end());
      const auto convert = std::find(list.begin(), list.end(), "--convert-to");
      // The search may reach the end of the list, and the next line reads the element after the
      // one found.
      ASSERT_NE(convert, list.end());
      EXPECT_EQ(convert[1], "docx:MS Word 2007 XML");
      // The failure rows that follow expect an empty Downloads folder, so the document of this row
      // has to go.
      std::filesystem::remove(written);
    }
    // The HTML, LibreOffice's profile and its output are gone.
    EXPECT_TRUE(files_in(temp_.path() / "tmp").empty());
  }
}

TEST_F(ExportTest, DocumentExportWithoutLibreOfficeFailsToStart) {
  // An override without a path stands for a machine where the tool is not installed, whatever the
  // test machine has.
  const platform::ScopedToolOverride soffice(platform::Tool::Soffice, std::nullopt);
  auto path = export_draft_docx("x", "<p>x</p>");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "LibreOffice nicht gefunden: der Word-Export braucht LibreOffice (soffice)");
  // Downloads exists although the export failed, so the folder is made before the missing
  // converter ends the export.
  EXPECT_TRUE(std::filesystem::is_directory(downloads()));
  EXPECT_TRUE(files_in(downloads()).empty());
  EXPECT_TRUE(files_in(temp_.path() / "tmp").empty());
}

}  // namespace
}  // namespace korvane::brain
