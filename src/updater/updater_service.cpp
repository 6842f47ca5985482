/*
 * Decides whether the running program may replace itself and, if so, gathers what an update needs.
 * The program path leads to the install folder, and a chain of checks then ends at the first
 * reason against updating, which is logged and returned. When none applies, the settings are
 * filled in and `make_updater` moves them into the `Updater`, so test overrides must be applied
 * before that call. Nothing is kept between calls.
 */
#include "updater/updater_service.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <fstream>

#include "base/log.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_verify.hpp"

namespace korvane::updater {
std::filesystem::path running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The empty path is not absolute, so `install_dir_of` turns it into "no folder".
  return ec ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> install_dir_of(const std::filesystem::path& program) {
  if (!program.is_absolute() || !program.has_filename()) return std::nullopt;
  const auto folder = program.parent_path();
  // Climbs from the program's folder to the root, but the answer is the starting folder. With
  // /home/a/build/bin/app and /home/a/build/CMakeCache.txt, the first round finds nothing in bin,
  // the second finds the file in build, and the result is none.
  for (auto dir = folder;; dir = dir.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return std::nullopt;
    // The root is its own parent, so without this stop the loop would not end. The root itself has
    // been looked at by then.
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return folder;
}

bool installed_by_package_system(const std::filesystem::path& program, const std::string& package,
                                 const std::filesystem::path& dpkg_info) {
  std::ifstream list(dpkg_info / (package + ".list"));
  std::string line;
  // A package without a list file gives no lines, and so the answer false.
  while (std::getline(list, line)) {
    const std::filesystem::path listed(line);
    // Comparing names first spares a file system lookup for the other lines of the list.
    if (listed.filename() != program.filename()) continue;
    std::error_code ec;
    // Compares the files, not their spelling, so /lib/x/app matches /usr/lib/x/app where /lib is a
    // link to /usr/lib. A listed file that is gone sets `ec` and does not match.
    if (std::filesystem::equivalent(listed, program, ec)) return true;
  }
  return false;
}

Result<std::optional<std::filesystem::path>> foreign_file_in(
    const std::filesystem::path& install_dir, const std::string& program_name) {
  // The install rules' files (cmake/release.cmake); "*" spans folders.
  const std::string own[] = {
      program_name,
      "korvane-guard",
      "icon-128.png",
      "skill/*",
      "share/applications/de.talvik.korvane.desktop",
      "share/icons/hicolor/*/apps/de.talvik.korvane.png",
      "share/metainfo/de.talvik.korvane.metainfo.xml",
  };
  const auto unreadable = [&](const std::error_code& ec) {
    return fail("the program folder " + install_dir.string() + " cannot be read: " +
                platform::os_error_text(ec));
  };
  std::error_code ec;
  std::filesystem::recursive_directory_iterator walk(install_dir, ec), end;
  if (ec) return unreadable(ec);
  for (; walk != end; walk.increment(ec)) {
    if (ec) return unreadable(ec);
    // Real folders are entered, not judged, so an empty one is not foreign. A link to a folder is
    // not entered and must match a pattern like a file.
    if (walk->is_directory(ec) && !walk->is_symlink(ec)) continue;
    const auto name = walk->path().lexically_relative(install_dir);
    const bool ours = std::any_of(std::begin(own), std::end(own), [&](const std::string& pattern) {
      return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    });
    if (!ours) return std::optional(name);
  }
  return std::optional<std::filesystem::path>();
}

Result<UpdaterConfig> updater_config_for(const config::AppConfig& config,
                                         const std::filesystem::path& program,
                                         const std::filesystem::path& dpkg_info) {
  const auto off = [&](const std::string& why) -> Result<UpdaterConfig> {
    log_line("updater_config_for", "no updater in this run", why);
    return fail(why);
  };
  auto install_dir = install_dir_of(program);
  if (!install_dir) return off("the program does not run from an installed program folder");
  // What the configuration says is known at once; the folder's files are looked at only then.
  if (config.updater_endpoints.empty()) return off("no update feed is configured");
  if (auto key = parse_minisign_public_key(config.updater_pubkey); !key.ok()) {
    return off("the built-in update key is unusable: " + key.error());
  }
  if (installed_by_package_system(program, config.package_name, dpkg_info)) {
    return off("the package system installed this program; update the " + config.package_name +
               " package with it");
  }
  auto foreign = foreign_file_in(*install_dir, program.filename().string());
  if (!foreign.ok()) return off(foreign.error());
  // Two layers: the result says whether the folder could be read, the optional inside it whether a
  // foreign file was found.
  if (*foreign) {
    return off("the program folder " + install_dir->string() + " holds " + (*foreign)->string() +
               ", which is not the program's; an update would remove it");
  }
  auto marker_dir = marker_dir_for(config.identifier);
  if (!marker_dir.ok()) return off(marker_dir.error());

  UpdaterConfig updater;
  // `front` needs the check for an empty list above.
  updater.endpoint = config.updater_endpoints.front();
  updater.public_key = config.updater_pubkey;
  updater.current_version = config.version_text;
  updater.install_dir = *install_dir;
  updater.program_name = program.filename().string();
  updater.marker_dir = *marker_dir;
  return updater;
}

void apply_e2e_updater_settings(UpdaterConfig& config) {
  if (auto endpoint = platform::env_text("KORVANE_E2E_UPDATER_ENDPOINT")) config.endpoint = *endpoint;
  if (auto key = platform::env_text("KORVANE_E2E_UPDATER_PUBKEY")) config.public_key = *key;
  if (auto ca = platform::env_text("KORVANE_E2E_UPDATER_CA")) config.test_ca_file = *ca;
}

std::unique_ptr<Updater> make_updater(platform::Shell& shell, UpdaterConfig config) {
  // The program's file in the install folder holds the new version once the folders are swapped.
  const auto program = config.install_dir / config.program_name;
  // `program` is built before `config` is moved away, and the callback holds its own copy of it,
  // but only a reference to `shell`.
  return std::make_unique<Updater>(std::move(config),
                                   [&shell, program] { shell.restart(program); });
}

}  // namespace korvane::updater
