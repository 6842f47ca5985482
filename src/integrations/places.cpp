/*
 * Derives the assistants' folders from a given system and environment lookup, so either system's
 * layout can be computed on any machine; places() supplies the running process's own values.
 */
#include "integrations/places.hpp"

#include <system_error>

#include "base/utf8.hpp"
#include "brain/engine_command.hpp"

namespace korvane::integrations {

Places places_from(platform::Os os, const platform::EnvLookup& env) {
  Places out;
  if (auto home = env("HOME")) out.home = *home;
  if (os == platform::Os::Linux) {
    std::filesystem::path config = out.home / ".config";
    // A relative or empty value is ignored: "conf" still gives .config/Claude under home, while
    // "/srv/conf" gives /srv/conf/Claude.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
      config = *xdg;
    }
    out.claude_dir = config / "Claude";
    out.support_dir = platform::framework_data_dir_from(os, env, brain::kBundleId);
  } else {
    const auto support = out.home / "Library" / "Application Support";
    out.claude_dir = support / "Claude";
    out.support_dir = support / brain::kBundleId;
  }
  return out;
}

Places places() { return places_from(platform::os(), platform::process_env()); }

std::string path_text(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

bool is_folder(const std::filesystem::path& path) {
  // With the error code, a missing or unreachable path yields false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace korvane::integrations
