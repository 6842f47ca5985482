#pragma once
/// Where the program keeps its files.
///
/// On Linux the application folders follow the XDG base directories (config, data, cache and
/// state, each ending in "Korvane"); on Windows the roaming and local application-data folders.
/// Every call reads the environment afresh and creates nothing: a caller that writes creates the
/// folder. Safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/os.hpp"

namespace korvane::platform {

enum class AppDirKind { Config = 0, Data = 1, Cache = 2, State = 3 };

/// Looks up an environment variable: set and valid UTF-8 gives its value (possibly empty).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// The user's home folder: `HOME`, else `USERPROFILE` (each when set, valid and not empty),
/// else the empty path.
std::filesystem::path home_dir();
std::filesystem::path home_dir_from(const EnvLookup& env);

/// The base of per-user data files: `XDG_DATA_HOME` when it holds an absolute path, else
/// ".local/share" below the home folder (Linux; the other systems keep their own folders).
std::filesystem::path data_home_from(const EnvLookup& env);

/// The per-user application folder of one kind.
std::filesystem::path app_dir(AppDirKind kind);
std::filesystem::path app_dir_from(Os os, const EnvLookup& env, AppDirKind kind);

/// The framework's own per-application data folder, named after the application identifier
/// (Linux: $XDG_DATA_HOME/<identifier>).
std::filesystem::path framework_data_dir(const std::string& identifier);
std::filesystem::path framework_data_dir_from(Os os, const EnvLookup& env,
                                              const std::string& identifier);

/// The user's Downloads folder: the home folder joined with "Downloads".
std::filesystem::path downloads_dir();

/// The process environment as an EnvLookup.
EnvLookup process_env();

}  // namespace korvane::platform
