/*
 * Runs the skill and extension calls against a temporary site and compares what lands on disk byte
 * for byte. Each case starts from a fresh SiteFixture, puts resources or installed copies in
 * place, calls the status, install or export function, and reads the result back. Packages are
 * opened again by running unzip through members_of and member_text, so the export tests need that
 * program on the machine, and a zip tool for the exports that are expected to succeed.
 */
#include "integrations/skills.hpp"

#include <gtest/gtest.h>

#include "integrations/extension.hpp"
#include "unit/integrations/site_fixture.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace korvane::integrations {
namespace {

using korvane::testing::read_file;
using testing::SiteFixture;
using testing::write;

const std::string kSkill = "# Korvane\nUse the brain.\n";

// The archive's member names, as unzip lists them.
std::vector<std::string> members_of(const std::filesystem::path& archive) {
  // The -Z1 option prints one bare member name per line, with folder entries included, so an exact
  // comparison of the list also notices a stray "korvane/" entry.
  platform::Command command;
  command.program = "unzip";
  command.args = {"-Z1", archive.string()};
  auto ran = platform::run(command);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. The loop below therefore has to cope with a run that failed, and
  // takes empty text then.
  EXPECT_TRUE(ran.ok() && ran->status.success());
  std::vector<std::string> names;
  std::string line;
  // A name is stored when its newline arrives, so "a\nb\n" gives {"a", "b"}, while text after the
  // last newline would be dropped.
  for (char c : ran.ok() ? ran->out : std::string()) {
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  return names;
}

// Reads one member through unzip -p, which writes the bytes without any header. The exit status is
// not checked: a run that cannot start gives empty text, which then fails the caller's comparison
// with the expected content.
std::string member_text(const std::filesystem::path& archive, const std::string& member) {
  platform::Command command;
  command.program = "unzip";
  command.args = {"-p", archive.string(), member};
  auto ran = platform::run(command);
  return ran.ok() ? ran->out : "";
}

TEST(SkillStatus, InstalledAndCurrentCompareTheTextByteForByte) {
  struct Row {
    const char* name;
    std::optional<std::string> skill;  // the resource file; none: no skill text at all
    std::optional<std::string> claude, codex;
    bool claude_installed, claude_current, codex_installed, codex_current;
  };
  // Installed and current are separate answers. A file with one extra newline is installed but not
  // current, and one that is not UTF-8 does not even count as installed. Without a skill text
  // nothing can be current, and an empty skill text counts the same way, although the installed
  // copies equal it.
  const Row rows[] = {
      {"nothing installed", kSkill, std::nullopt, std::nullopt, false, false, false, false},
      {"both current", kSkill, kSkill, kSkill, true, true, true, true},
      {"one byte more", kSkill, kSkill + "\n", kSkill, true, false, true, true},
      {"not UTF-8", kSkill, std::string("\xff\xfe"), kSkill, false, false, true, true},
      {"no skill text", std::nullopt, kSkill, kSkill, true, false, true, false},
      {"empty skill text", "", "", "", true, false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SiteFixture f;
    if (row.skill) write(f.resources() / "skill" / "SKILL.md", *row.skill);
    if (row.claude) write(f.site.places.claude_skill_file(), *row.claude);
    if (row.codex) write(f.site.places.codex_prompt_file(), *row.codex);
    const auto status = skill_status(f.site);
    EXPECT_EQ(status["claude_installed"], row.claude_installed);
    EXPECT_EQ(status["claude_current"], row.claude_current);
    EXPECT_EQ(status["codex_installed"], row.codex_installed);
    EXPECT_EQ(status["codex_current"], row.codex_current);
    // The fixture's home starts empty, so Codex is available just in the rows that write a prompt
    // file, which also creates its folder. The row with invalid UTF-8 leaves Codex alone and so
    // still expects true.
    EXPECT_EQ(status["codex_available"], row.codex.has_value());
    EXPECT_EQ(status["claude_path"], f.site.places.claude_skill_file().string());
  }
}

TEST(InstallSkill, CopiesForBothTargetsAndRefusesOthers) {
  SiteFixture f;
  // The target is wrong here too, yet the missing text is what gets reported: the text is looked
  // up before the target is judged. Swapping those checks would change this message.
  auto no_text = install_skill(f.site, "Claude");
  ASSERT_FALSE(no_text.ok());
  EXPECT_TRUE(no_text.error().starts_with("SKILL.md nicht gefunden: ")) << no_text.error();

  // The developer's copy below the home folder stands in for the resource.
  write(f.site.places.home / "Git" / "VessikDev" / "skill" / "korvane" / "SKILL.md", kSkill);
  // Target names are case-sensitive: "Claude" is refused although "claude" is accepted below. The
  // refusal must come before any folder is created.
  auto unknown = install_skill(f.site, "Claude");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unbekanntes Ziel: Claude");
  EXPECT_FALSE(std::filesystem::exists(f.site.places.home / ".claude"));

  for (const char* target : {"claude", "codex"}) {
    SCOPED_TRACE(target);
    auto done = install_skill(f.site, target);
    ASSERT_TRUE(done.ok()) << done.error();
  }
  EXPECT_EQ(read_file(f.site.places.claude_skill_file()), kSkill);
  EXPECT_EQ(read_file(f.site.places.codex_prompt_file()), kSkill);
  const auto status = skill_status(f.site);
  EXPECT_TRUE(status["claude_current"]);
  EXPECT_TRUE(status["codex_current"]);
}

TEST(ExportSkill, PlainFileAndAPackageHoldingOnlyTheSkill) {
  SiteFixture f;
  write(f.resources() / "skill" / "SKILL.md", kSkill);
  auto plain = export_skill(f.site);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(read_file(*plain), kSkill);

  // Something left in the staging folder by hand does not reach the package.
  const auto base = skill_package_dir(f.site.places);
  write(base / "korvane" / "notes.txt", "mine");
  // The second run finds the first run's staging folder and archive in place. It must again give a
  // package with exactly one member, neither doubled nor joined by the note.
  for (int run = 0; run < 2; ++run) {
    auto package = export_skill_package(f.site);
    ASSERT_TRUE(package.ok()) << package.error();
    EXPECT_EQ(*package, (base / "korvane.skill").string());
    EXPECT_EQ(members_of(*package), std::vector<std::string>{"korvane/SKILL.md"});
    EXPECT_EQ(member_text(*package, "korvane/SKILL.md"), kSkill);
  }

  // With this override for the zip tool the export has to report an error, but the staged SKILL.md
  // stays readable in its folder.
  platform::ScopedToolOverride no_zip(platform::Tool::Zip, std::filesystem::path());
  auto unzipped = export_skill_package(f.site);
  EXPECT_FALSE(unzipped.ok());
  EXPECT_EQ(read_file(base / "korvane" / "SKILL.md"), kSkill);
}

TEST(ExportDesktopExtension, ManifestAndIconAtTheRoot) {
  SiteFixture f;
  write(f.resources() / "icon-128.png", "PNG");
  const auto stage = f.site.places.support_dir / "extension" / "stage";
  write(stage / "left-over.txt", "by hand");

  auto package = export_desktop_extension(f.site);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(*package, (f.site.places.support_dir / "extension" / "Korvane.mcpb").string());
  // The order counts: the manifest is the first member and the icon the second.
  EXPECT_EQ(members_of(*package), (std::vector<std::string>{"manifest.json", "icon.png"}));
  EXPECT_FALSE(std::filesystem::exists(stage / "left-over.txt"));
  EXPECT_EQ(member_text(*package, "icon.png"), "PNG");
  // Keys come out sorted with two spaces of indent, and umlauts and dashes stay as plain UTF-8.
  // The fixture's paths show the escaping: the quote in py "3" becomes \" and the single backslash
  // in eng\ine is doubled.
  EXPECT_EQ(member_text(*package, "manifest.json"), R"({
  "author": {
    "name": "Talvik",
    "url": "https://talvik.de"
  },
  "description": "Persönliches Gbrain: Notizen pushen, suchen und per Synthese (think) befragen — folgt automatisch dem Korvane-Push-Ziel.",
  "display_name": "Korvane",
  "dxt_version": "0.1",
  "icon": "icon.png",
  "manifest_version": "0.2",
  "name": "korvane",
  "server": {
    "entry_point": "/opt/py \"3\"/python3",
    "mcp_config": {
      "args": [
        "/opt/eng\\ine/vessik.py",
        "--mcp-serve"
      ],
      "command": "/opt/py \"3\"/python3"
    },
    "type": "binary"
  },
  "version": "1.0.0"
})");

  // Without the icon the package holds the manifest alone, which still names it.
  std::filesystem::remove(f.resources() / "icon-128.png");
  package = export_desktop_extension(f.site);
  // This export follows one that did include the icon, so neither the old staging folder nor the
  // old archive may carry icon.png into the new package.
  ASSERT_TRUE(package.ok());
  EXPECT_EQ(members_of(*package), std::vector<std::string>{"manifest.json"});
}

}  // namespace
}  // namespace korvane::integrations
