#include "updater/updater_service.hpp"

#include "base/log.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_verify.hpp"

namespace korvane::updater {
std::filesystem::path running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> install_dir_of(const std::filesystem::path& program) {
  if (!program.is_absolute() || !program.has_filename()) return std::nullopt;
  const auto folder = program.parent_path();
  for (auto dir = folder;; dir = dir.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return std::nullopt;
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return folder;
}

std::optional<UpdaterConfig> updater_config_for(const config::AppConfig& config,
                                                const std::filesystem::path& program) {
  const auto off = [&](const std::string& why) -> std::optional<UpdaterConfig> {
    log_line("updater_config_for", "no updater in this run", why);
    return std::nullopt;
  };
  auto install_dir = install_dir_of(program);
  if (!install_dir) return off("the program does not run from an installed program folder");
  if (config.updater_endpoints.empty()) return off("no update feed is configured");
  if (auto key = parse_minisign_public_key(config.updater_pubkey); !key.ok()) {
    return off("the built-in update key is unusable: " + key.error());
  }
  auto marker_dir = marker_dir_for(config.identifier);
  if (!marker_dir.ok()) return off(marker_dir.error());

  UpdaterConfig updater;
  updater.endpoint = config.updater_endpoints.front();
  updater.public_key = config.updater_pubkey;
  updater.current_version = config.version_text;
  updater.install_dir = *install_dir;
  updater.program_name = program.filename().string();
  updater.marker_dir = *marker_dir;
  return updater;
}

std::unique_ptr<Updater> make_updater(platform::Shell& shell, UpdaterConfig config) {
  // The program's file in the install folder holds the new version once the folders are swapped.
  const auto program = config.install_dir / config.program_name;
  return std::make_unique<Updater>(std::move(config),
                                   [&shell, program] { shell.restart(program); });
}

}  // namespace korvane::updater
