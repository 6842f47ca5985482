#pragma once
/// Runtime discovery: which runtime can run the local GBrain (current Bun, a crashing Bun, Node,
/// nothing), where the GBrain program is, and the stdio URL under which the engine starts it.
///
/// Every call looks at the environment, the file system and the probe runs afresh; nothing is
/// cached. Paths take the running OS's form: on Windows the Bun folders below %LOCALAPPDATA% or
/// the profile folder with ".exe" and ".cmd" names and "\" separators; elsewhere the home folder
/// is `HOME`, Bun lives in "~/.bun/bin", the legacy Bun in the per-user data folder
/// ($XDG_DATA_HOME), npm keeps "bin" and "lib" below its prefix, and paths use "/" and PATH ":".
/// Callers that need several answers probe once and pass the `RuntimeProbe` on. The outside
/// programs are reached through a
/// `Discovery`, so tests can point every one of them at a stand-in. Safe from any thread; the
/// probes block the caller while their children run.

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/probe_process.hpp"

namespace korvane::runtime {

enum class LocalBrainRuntime { Bun, BunCrashed, Node, None };

/// The pinned older Bun that runs on processors without AVX2.
inline constexpr const char* kLegacyBunVersion = "1.1.45";

/// "bun", "bun_crashed", "node", "none".
const char* runtime_name(LocalBrainRuntime kind);

struct RuntimeProbe {
  LocalBrainRuntime runtime = LocalBrainRuntime::None;
  std::string reason;  ///< empty except for a crashing Bun
  bool operator==(const RuntimeProbe&) const = default;
};

/// A program of the tool table ("node", "npm") through `platform::find_tool`, so its
/// override applies; any other name through the PATH search.
std::optional<std::string> find_runtime_program(const std::string& name);

/// What discovery looks at.
struct Discovery {
  platform::Os os = platform::os();
  /// The processor as `uname -m` names it.
  std::string machine = platform::machine_name();
  platform::EnvLookup env = platform::process_env();
  platform::ProbeRunner run = platform::run_probe_process;
  /// The program search off Windows: the full path of `name` when the PATH holds it. (Windows
  /// asks `where.exe` through `run`.)
  std::function<std::optional<std::string>(const std::string& name)> find = find_runtime_program;
};

/// The running machine.
inline Discovery system_discovery() { return {}; }

/// Windows: `USERPROFILE` when set and not empty, else `HOME`, else empty. Elsewhere `HOME`
/// (an empty value taken as it is), else empty.
std::string user_profile_dir(const Discovery& d);

/// True when the program search finds `name`.
bool where_exe(const Discovery& d, const std::string& name);

std::string bun_executable_path(const Discovery& d);
/// Windows: %LOCALAPPDATA% (else the profile folder)\korvane\bun-legacy\bun.exe; elsewhere
/// korvane/bun-legacy/bun below the per-user data folder.
std::string legacy_bun_path(const Discovery& d);
/// Whether the legacy Bun (an x86-64 build without AVX2) is a runtime for this processor: on any
/// other processor it would not run, so it is neither installed nor used there.
bool legacy_bun_applies(const std::string& machine);
std::string npm_executable_path(const Discovery& d);
/// Where GBrain's npm installation lives. On Linux the program's own prefix, "npm" in its data
/// folder (owned by the user; none without an absolute data folder); elsewhere npm's global
/// prefix, trimmed, when npm answers with one.
std::optional<std::string> npm_global_prefix(const Discovery& d);
/// The program's own npm prefix: "npm" in the data folder, when that is absolute.
std::optional<std::string> own_npm_prefix(const Discovery& d);
/// GBrain's entry script below the npm prefix (not tested for existence); without a prefix the
/// "npm-Global-Prefix nicht erfragbar -- …" text.
Result<std::string> gbrain_cli_ts_path(const Discovery& d);

RuntimeProbe probe_bun_runtime(const Discovery& d);

/// Where the GBrain program is expected for a runtime already probed (the file may not exist).
std::string gbrain_executable_path_for(const Discovery& d, const RuntimeProbe& probe);
/// As above, probing the runtime first.
std::string gbrain_executable_path(const Discovery& d);

/// "stdio:" + program + " serve", or with a crashing Bun or Node and the legacy Bun present
/// "stdio:" + legacy Bun + " " + entry script (the program when there is none) + " serve".
std::string gbrain_stdio_url(const Discovery& d, const RuntimeProbe& probe,
                             const std::string& gbrain_program);
/// The machine's own: one probe serves the program path and the URL, so the two agree.
std::string probe_local_brain_stdio_url();

/// The command that runs GBrain for the probed runtime, before GBrain's own arguments: the GBrain
/// program for current Bun; the legacy Bun with the npm-installed entry script for a crashing Bun
/// or Node. Fails with the entry script's error, "Legacy-Bun nicht installiert unter …",
/// "gbrain-Entry-Skript nicht gefunden unter …" or, with neither Bun nor Node,
/// "Weder Bun noch Node verfuegbar -- …". The environment is inherited unchanged; callers set
/// PATH to `path_with_bun`.
Result<platform::Command> gbrain_command(const Discovery& d, const RuntimeProbe& probe);

/// PATH for GBrain runs: the Bun folder in front of the program's own PATH when Bun is there
/// (working or not); the program's PATH alone (empty when unset) otherwise.
std::string path_with_bun(const Discovery& d, const RuntimeProbe& probe);

/// The program name and leading arguments that install GBrain globally; the package source
/// goes last.
struct InstallCommand {
  std::string program;  ///< "bun" or "npm"
  std::vector<std::string> args;
  bool operator==(const InstallCommand&) const = default;
};
/// Through npm on Linux it installs into the program's own prefix ("--prefix" and that folder).
InstallCommand gbrain_install_command(const Discovery& d, const RuntimeProbe& probe);

/// Where the program of `gbrain_install_command` is: Bun's path, or npm's.
std::string gbrain_install_program(const Discovery& d, const RuntimeProbe& probe);

}  // namespace korvane::runtime
