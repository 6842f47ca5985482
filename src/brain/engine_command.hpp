#pragma once
/// Where the engine script and its interpreter are, and the base command every engine run starts
/// from.
///
/// The script and the interpreter come from `VAVAZI_ZIRA_SCRIPT` and `VAVAZI_ZIRA_PYTHON` when
/// set (used unchanged, even when they name nothing), else from the program's resource folder
/// (the folder the program itself is installed in), else from fixed fallbacks. Nothing is cached:
/// every call looks at the environment and the file system again, so an engine added or removed
/// counts from the next run.
///
/// The base command runs the interpreter with the program's PATH, `PYTHONUTF8` "1" and
/// `KORVANE_BUNDLE_ID`, without the interpreter's home and path variables, in the script's
/// folder, with its descendants tracked (a kill ends every process the run started). Callers add the script (`engine_command_for` makes it absolute first, since the
/// working folder changes), the flags, the streams and the profile's environment pairs, which are
/// applied after the base variables and so win over them. Safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace korvane::brain {

/// The application identifier handed to the engine as `KORVANE_BUNDLE_ID`.
inline constexpr const char* kBundleId = "de.talvik.korvane";

/// The folder of the running program, where an installed engine and interpreter sit; none when
/// the system does not say.
std::optional<std::filesystem::path> program_resource_dir();

/// What the locators look at; the default is the running program.
struct EngineLocation {
  platform::Os os = platform::os();
  platform::EnvLookup env = platform::process_env();
  std::function<std::optional<std::filesystem::path>()> resource_dir = program_resource_dir;
  std::function<std::filesystem::path()> home_dir = [] { return platform::home_dir(); };
};

/// `VAVAZI_ZIRA_SCRIPT`; else "vessik.py" in the resource folder when that is a regular file;
/// else "Git/VessikDev/vessik.py" below the home folder (relative without a home), unchecked.
std::string engine_script_path(const EngineLocation& where = {});

/// The interpreter that comes with the program: "python/bin/python3" in the resource folder (on
/// Windows "python/python.exe"), whether or not it is there; none without a resource folder.
std::optional<std::string> bundled_python_path(const EngineLocation& where = {});

/// `VAVAZI_ZIRA_PYTHON`; else the resource folder's interpreter ("python/bin/python3",
/// on Windows "python/python.exe") when that is a regular file; else the bare name ("python3",
/// on Windows "python"), found on PATH at the start.
std::string engine_python_path(const EngineLocation& where = {});

/// The interpreter with the base environment changes and the script's folder as working folder
/// (none for an empty script path or a bare file name). No arguments, standard input null,
/// both outputs piped.
platform::Command engine_command(const EngineLocation& where = {});

/// `engine_command` with the script, made absolute, as first argument and then `args`.
platform::Command engine_command_for(const std::vector<std::string>& args,
                                     const EngineLocation& where = {});

}  // namespace korvane::brain
