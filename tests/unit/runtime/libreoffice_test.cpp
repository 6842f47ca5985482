/*
 * Checks the LibreOffice installation by way of winget and the writing of the example document. A
 * shell script put in winget's place through a tool override records what it was called with and
 * then acts out one outcome, so the tests see both the command line and the answer made from exit
 * code and error output. The document tests work in a temporary folder and look at name, content,
 * mode and layout.
 */
#include "runtime/libreoffice.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/fixtures.hpp"
#include "platform/tools.hpp"

namespace korvane::runtime {
namespace {

using korvane::testing::read_file;
using korvane::testing::ScopedTempDir;

// A stand-in winget: records its arguments one a line, then runs `body`.
std::filesystem::path stand_in_winget(const std::filesystem::path& folder, const std::string& body) {
  const auto path = folder / "winget";
  // The script leaves its arguments and its PATH beside itself before `body` runs, so both records
  // exist even when the body exits with an error.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '"
                      << (folder / "args").string() << "'\n"
                      << "echo \"$PATH\" > '" << (folder / "path").string() << "'\n"
                      << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(InstallLibreoffice, AnswersByWingetsExitAndErrorOutput) {
  const std::string long_error(400, 'e');
  const std::string prefix =
      "winget konnte LibreOffice nicht installieren. Falls winget fehlt oder blockiert ist, bitte "
      "manuell von https://de.libreoffice.org/download/ herunterladen. Originalfehler: ";
  struct Row {
    const char* name;
    std::string body;
    bool ok;
    std::string text;
  };
  // Trimming comes before the cut: two spaces, a line feed and 400 times e give 300 times e, where
  // cutting first would leave 297. The byte \377 is 0xFF, which UTF-8 never uses, and becomes the
  // replacement character EF BF BD.
  const Row rows[] = {
      {"installed", "exit 0", true, "LibreOffice installiert (winget)"},
      {"error output cut after trimming", "printf '  \\n" + long_error + "\\n' >&2; exit 1", false,
       prefix + std::string(300, 'e')},
      {"reason only on standard output", "echo 'Paket nicht gefunden'; exit 3", false, prefix},
      {"invalid bytes replaced", "printf 'kaputt \\377' >&2; exit 1", false,
       prefix + "kaputt \xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir folder;
    platform::ScopedToolOverride winget(platform::Tool::Winget,
                                        stand_in_winget(folder.path(), row.body));
    auto answer = install_libreoffice();
    // Has to stop the test on a mismatch, as the next line reads either the value or the error by
    // row.ok.
    ASSERT_EQ(answer.ok(), row.ok);
    EXPECT_EQ(row.ok ? *answer : answer.error(), row.text);
    EXPECT_EQ(read_file(folder.path() / "args"),
              "install\n-e\n--id\nTheDocumentFoundation.LibreOffice\n--accept-package-agreements\n"
              "--accept-source-agreements\n");
    // The child gets the PATH of the test process unchanged; the line feed comes from echo.
    EXPECT_EQ(read_file(folder.path() / "path"), std::string(std::getenv("PATH")) + "\n");
  }
}

TEST(InstallLibreoffice, WithoutWingetFailsWithTheStartError) {
  ScopedTempDir folder;
  {
    // Stands for a tool that is not found. The inner scope ends this override before the next one
    // is set.
    platform::ScopedToolOverride missing(platform::Tool::Winget, std::nullopt);
    auto answer = install_libreoffice();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "winget nicht ausfuehrbar: No such file or directory (os error 2)");
  }
  const auto not_executable = folder.path() / "winget";
  // The file exists but has no execute bit, so the start fails with error 13 instead of error 2.
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  ::chmod(not_executable.c_str(), 0644);
  platform::ScopedToolOverride winget(platform::Tool::Winget, not_executable);
  auto answer = install_libreoffice();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "winget nicht ausfuehrbar: Permission denied (os error 13)");
}

TEST(ExampleDocument, IsWrittenWholeUnderOneNameEachTime) {
  ScopedTempDir folder;
  auto first = create_example_document_in(folder.path());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, folder.path() / "Korvane-Beispiel.md");
  // The second call has to replace the file under the same name: neither this line nor a numbered
  // copy may remain.
  std::ofstream(*first, std::ios::app) << "vom Benutzer angehaengt\n";
  auto second = create_example_document_in(folder.path());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(*second), example_document_text());

  struct stat info {};
  ASSERT_EQ(::stat(second->c_str(), &info), 0);
  // The mask drops the file type bits; what remains is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto missing = create_example_document_in(folder.path() / "gibt-es-nicht");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

// Its layout: a title, the two labelled lines, three sections, the closing line, each part
// followed by one blank line and every line ended by a line feed.
TEST(ExampleDocument, HasTheSectionsOfAStatusNote) {
  const std::string text(example_document_text());
  ASSERT_EQ(text.back(), '\n');
  // The final line feed adds no empty entry, so the 18 lines end with the closing line at index
  // 17.
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0].substr(0, 2), "# ");
  EXPECT_EQ(lines[2].substr(0, 2), "**");
  EXPECT_EQ(lines[3].substr(0, 2), "**");
  // Indexes of the three section headings; the blank lines before them are 4, 7 and 12.
  for (std::size_t heading : {5u, 8u, 13u}) {
    EXPECT_EQ(lines[heading].substr(0, 3), "## ");
    EXPECT_EQ(lines[heading - 1], "");
  }
  EXPECT_EQ(lines[17].front(), '*');
  EXPECT_EQ(lines[17].back(), '*');
  EXPECT_NE(text.find("Go-live"), std::string::npos);
}

}  // namespace
}  // namespace korvane::runtime
