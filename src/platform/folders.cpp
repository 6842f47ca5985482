/*
 * Derives per-user folder paths from environment variables by joining paths. The variants that
 * take a lookup hold the rules; the short ones feed them the process environment and, where the
 * rules differ by system, the current system. An unset or empty variable falls through to the next
 * source, ending at a folder below the home folder.
 */
#include "platform/folders.hpp"

namespace korvane::platform {
namespace {

std::optional<std::string> nonempty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// An XDG variable counts only when it holds an absolute path; otherwise the usual fall-back
// below the home folder applies.
std::filesystem::path xdg_base(const EnvLookup& env, const char* name, const char* fallback) {
  // A relative value is dropped like an unset one: XDG_CACHE_HOME=tmp with HOME=/home/u gives
  // /home/u/.cache.
  if (auto value = nonempty(env, name); value && std::filesystem::path(*value).is_absolute()) {
    return *value;
  }
  return home_dir_from(env) / fallback;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) { return env_text(name); };
}

std::filesystem::path home_dir_from(const EnvLookup& env) {
  if (auto home = nonempty(env, "HOME")) return *home;
  if (auto profile = nonempty(env, "USERPROFILE")) return *profile;
  // Callers join onto this without a check, so with no home the fall-back becomes a relative path
  // such as .config.
  return {};
}

std::filesystem::path data_home_from(const EnvLookup& env) {
  return xdg_base(env, "XDG_DATA_HOME", ".local/share");
}

std::filesystem::path home_dir() { return home_dir_from(process_env()); }

std::filesystem::path app_dir_from(Os os, const EnvLookup& env, AppDirKind kind) {
  // On Windows, Config and Data resolve to one folder and Cache and State to another, so file
  // names must differ across the kinds that share one.
  const bool roaming = kind == AppDirKind::Config || kind == AppDirKind::Data;
  if (os == Os::Windows) {
    std::filesystem::path base;
    if (auto value = nonempty(env, roaming ? "APPDATA" : "LOCALAPPDATA")) {
      base = *value;
    } else {
      base = home_dir_from(env) / (roaming ? "AppData/Roaming" : "AppData/Local");
    }
    return base / "Korvane";
  }
  switch (kind) {
    case AppDirKind::Config: return xdg_base(env, "XDG_CONFIG_HOME", ".config") / "Korvane";
    case AppDirKind::Data: return xdg_base(env, "XDG_DATA_HOME", ".local/share") / "Korvane";
    case AppDirKind::Cache: return xdg_base(env, "XDG_CACHE_HOME", ".cache") / "Korvane";
    case AppDirKind::State: return xdg_base(env, "XDG_STATE_HOME", ".local/state") / "Korvane";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return {};
}

std::filesystem::path app_dir(AppDirKind kind) { return app_dir_from(os(), process_env(), kind); }

std::filesystem::path framework_data_dir_from(Os os, const EnvLookup& env,
                                              const std::string& identifier) {
  if (os == Os::Windows) {
    // Unlike the XDG variables, this value is used whether or not it is absolute.
    if (auto value = nonempty(env, "APPDATA")) return std::filesystem::path(*value) / identifier;
    return home_dir_from(env) / "AppData/Roaming" / identifier;
  }
  return xdg_base(env, "XDG_DATA_HOME", ".local/share") / identifier;
}

std::filesystem::path framework_data_dir(const std::string& identifier) {
  return framework_data_dir_from(os(), process_env(), identifier);
}

std::filesystem::path downloads_dir() { return home_dir() / "Downloads"; }

}  // namespace korvane::platform
