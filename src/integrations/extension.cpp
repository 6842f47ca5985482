/*
 * Builds the desktop extension in two stages: a staging folder is filled with the manifest and,
 * when present, the icon, and then zipped. A failed step returns its error at once and leaves the
 * stage as it is; the next export clears it first.
 */
#include "integrations/extension.hpp"

#include <system_error>

#include "integrations/skills.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/remove_tree.hpp"

namespace korvane::integrations {
namespace {

namespace fs = std::filesystem;

// The publisher named in the manifest, fixed at build time.
#ifndef KORVANE_PUBLISHER_NAME
#define KORVANE_PUBLISHER_NAME "Talvik"
#endif
#ifndef KORVANE_PUBLISHER_URL
#define KORVANE_PUBLISHER_URL "https://talvik.de"
#endif

}  // namespace

// The interpreter appears both as entry point and as command, and the script is its first
// argument. The arguments are separate array elements, so a path with spaces needs no quoting.
json extension_manifest(const std::string& python, const std::string& script) {
  return json{
      {"dxt_version", "0.1"},
      {"manifest_version", "0.2"},
      {"name", "korvane"},
      {"display_name", "Korvane"},
      {"version", "1.0.0"},
      {"description",
       "Persönliches Gbrain: Notizen pushen, suchen und per Synthese (think) befragen — folgt "
       "automatisch dem Korvane-Push-Ziel."},
      {"author", {{"name", KORVANE_PUBLISHER_NAME}, {"url", KORVANE_PUBLISHER_URL}}},
      {"icon", "icon.png"},
      {"server",
       {{"type", "binary"},
        {"entry_point", python},
        {"mcp_config", {{"command", python}, {"args", json::array({script, "--mcp-serve"})}}}}},
  };
}

Result<std::string> export_desktop_extension(const Site& site) {
  const fs::path folder = site.places.support_dir / "extension";
  const fs::path stage = folder / "stage";
  (void)platform::remove_tree(stage);
  std::error_code ec;
  fs::create_directories(stage, ec);
  // create_directories also returns false when the folder already exists, so the error code is
  // what tells a failure.
  if (ec) return fail(platform::os_error_text(ec));

  const json manifest = extension_manifest(brain::engine_python_path(site.engine),
                                           brain::engine_script_path(site.engine));
  if (auto written = platform::write_file_atomic(stage / "manifest.json", dump_pretty(manifest),
                                                 {.mode = 0644, .create_parent = false});
      !written) {
    return fail(written.error());
  }
  // The resource_dir callback may be unset; that counts the same as one that finds no folder.
  const auto resources = site.resource_dir ? site.resource_dir() : std::nullopt;
  if (!resources) return fail("Programmordner nicht ermittelbar");
  // The archive gets this explicit list, so the icon is named only once its copy has succeeded.
  std::vector<std::string> members = {"manifest.json"};
  const fs::path icon = *resources / "icon-128.png";
  if (fs::exists(icon, ec)) {
    fs::copy_file(icon, stage / "icon.png", fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(platform::os_error_text(ec));
    members.push_back("icon.png");
  }
  // Lies beside the stage, not in it, so clearing the stage does not delete the previous package.
  const fs::path package = folder / "Korvane.mcpb";
  if (auto zipped = zip_members(stage, members, package); !zipped) return fail(zipped.error());
  return path_text(package);
}

}  // namespace korvane::integrations
