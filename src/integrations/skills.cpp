/*
 * One text, the skill file, is the source for everything here: it is compared with the installed
 * copies, written to an assistant's folder, exported, or packed into an archive. Each operation
 * reads it again through read_skill_text, so a changed source shows at the next call. The writing
 * operations obtain the text before they touch the disk, so a missing source changes nothing
 * there. Their files go through write_text_file, which creates the folders and sets the mode.
 */
#include "integrations/skills.hpp"

#include <cerrno>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;

// Missing, unreadable and not valid UTF-8 all give the same empty result, so skill_status reports
// a damaged copy as not installed.
std::optional<std::string> read_utf8(const fs::path& file) {
  auto read = platform::read_whole_file(file);
  if (!read.bytes || !utf8::is_valid(*read.bytes)) return std::nullopt;
  return std::move(*read.bytes);
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Creates the file's folders, then writes the whole text (readable by the assistants).
Status write_text_file(const fs::path& file, std::string_view text) {
  std::error_code ec;
  // A bare file name has an empty parent, which create_directories would reject, so the current
  // folder stands in for it.
  fs::create_directories(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec);
  if (ec) return fail(platform::os_error_text(ec));
  return platform::write_file_atomic(file, text, {.mode = 0644, .create_parent = false});
}

}  // namespace

fs::path skill_export_file(const Places& places) {
  return places.support_dir / "skill" / "korvane" / "SKILL.md";
}

fs::path skill_package_dir(const Places& places) { return places.support_dir / "skill-package"; }

Result<std::string> read_skill_text(const Site& site) {
  const auto resources = site.resource_dir ? site.resource_dir() : std::nullopt;
  if (!resources) return fail("Programmordner nicht ermittelbar");
  const fs::path resource = *resources / "skill" / "SKILL.md";
  // Once the resource file exists it is the only source. If it cannot be read or is not valid
  // UTF-8, that error is returned and the developer copy below is not tried.
  if (regular_file(resource)) {
    auto read = platform::read_whole_file(resource);
    if (!read.bytes) return fail(platform::os_error_text(read.error));
    if (!utf8::is_valid(*read.bytes)) return fail("stream did not contain valid UTF-8");
    return std::move(*read.bytes);
  }
  const fs::path developer = site.places.home / "Git" / "VessikDev" / "skill" / "korvane" / "SKILL.md";
  auto read = platform::read_whole_file(developer);
  if (!read.bytes) return fail("SKILL.md nicht gefunden: " + platform::os_error_text(read.error));
  if (!utf8::is_valid(*read.bytes)) {
    return fail("SKILL.md nicht gefunden: stream did not contain valid UTF-8");
  }
  return std::move(*read.bytes);
}

ordered_json skill_status(const Site& site) {
  // A source that cannot be read becomes an empty text, so the status still tells what is
  // installed.
  const std::string skill = read_skill_text(site).value_or(std::string());
  const auto flags = [&](const fs::path& file) {
    const auto installed = read_utf8(file);
    // Without the test for an empty skill, an empty installed file would equal a source that
    // failed to load and be reported as current.
    return std::pair<bool, bool>{installed.has_value(),
                                 installed && !skill.empty() && *installed == skill};
  };
  const auto [claude_installed, claude_current] = flags(site.places.claude_skill_file());
  const auto [codex_installed, codex_current] = flags(site.places.codex_prompt_file());
  ordered_json status;
  status["claude_installed"] = claude_installed;
  status["claude_current"] = claude_current;
  status["codex_installed"] = codex_installed;
  status["codex_current"] = codex_current;
  // Looks for Codex's own folder and not for the prompt file, so it can be true before anything
  // has been installed.
  status["codex_available"] = is_folder(site.places.codex_dir());
  status["claude_path"] = path_text(site.places.claude_skill_file());
  return status;
}

Result<std::string> install_skill(const Site& site, const std::string& target) {
  // The text is read before the target is checked, so with both wrong the caller sees the reading
  // error. Neither case writes anything.
  auto skill = read_skill_text(site);
  if (!skill) return fail(skill.error());
  fs::path file;
  if (target == "claude") {
    file = site.places.claude_skill_file();
  } else if (target == "codex") {
    file = site.places.codex_prompt_file();
  } else {
    return fail("Unbekanntes Ziel: " + target);
  }
  if (auto written = write_text_file(file, *skill); !written) return fail(written.error());
  return "Skill installiert: " + path_text(file);
}

Result<std::string> export_skill(const Site& site) {
  auto skill = read_skill_text(site);
  if (!skill) return fail(skill.error());
  const fs::path file = skill_export_file(site.places);
  if (auto written = write_text_file(file, *skill); !written) return fail(written.error());
  return path_text(file);
}

Status zip_members(const fs::path& folder, const std::vector<std::string>& members,
                   const fs::path& archive) {
  std::error_code ec;
  // zip updates an archive that already exists, so an old one is removed to keep former members
  // out. A missing archive is no error, and the outcome is not checked.
  fs::remove(archive, ec);
  const auto zip = platform::find_tool(platform::Tool::Zip);
  if (!zip) return fail(platform::os_error_text(ENOENT));  // what the launcher says of a missing program
  platform::Command command;
  command.program = zip->string();
  // -X leaves the extra attributes out; the members are named relative to `folder`.
  command.args = {"-X", "-q", fs::absolute(archive, ec).string()};
  for (const auto& member : members) command.args.push_back(member);
  // The tool runs inside the folder, so the member names are stored as given, for example
  // "korvane/SKILL.md". The archive path was made absolute above because a relative one would now
  // be taken from this folder.
  command.cwd = folder;
  auto ran = platform::run(std::move(command));
  if (!ran) return fail(ran.error());
  // A run that started but failed is reported with the tool's own error output, decoded leniently
  // because its encoding is not guaranteed.
  if (!ran->status.success()) {
    return fail("Paketieren fehlgeschlagen: " + utf8::trim(utf8::decode_lossy(ran->err)));
  }
  return {};
}

Result<std::string> export_skill_package(const Site& site) {
  auto skill = read_skill_text(site);
  if (!skill) return fail(skill.error());
  const fs::path base = skill_package_dir(site.places);
  // The text must be on disk before packing. Its place below base matches the member name passed
  // to zip_members, so the two have to change together.
  if (auto written = write_text_file(base / "korvane" / "SKILL.md", *skill); !written) {
    return fail(written.error());
  }
  // The archive lies in the folder being packed, which is harmless because only the one named
  // member goes in.
  const fs::path package = base / "korvane.skill";
  if (auto zipped = zip_members(base, {"korvane/SKILL.md"}, package); !zipped) {
    return fail(zipped.error());
  }
  return path_text(package);
}

}  // namespace korvane::integrations
