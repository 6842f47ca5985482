#pragma once
/// Runtime discovery: which runtime can run the local GBrain (current Bun, a crashing Bun, Node,
/// nothing), where the GBrain program is, and the stdio URL under which the engine starts it.
///
/// Every call looks at the environment, the file system and the probe runs afresh; nothing is
/// cached. Paths take the running OS's form: on Windows the Bun folders below %LOCALAPPDATA% or
/// the profile folder with ".exe" and ".cmd" names and "\" separators, elsewhere the Bun folder
/// below home, npm's bin and lib folders and "/". The outside programs are reached through a
/// `Discovery`, so tests can point every one of them at a stand-in. Safe from any thread; the
/// probes block the caller while their children run.

#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/tools.hpp"
#include "runtime/probe_process.hpp"

namespace korvane::runtime {

enum class LocalBrainRuntime { Bun, BunCrashed, Node, None };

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
  platform::EnvLookup env = platform::process_env();
  ProbeRunner run = run_probe_process;
  /// The program search off Windows: the full path of `name` when the PATH holds it. (Windows
  /// asks `where.exe` through `run`.)
  std::function<std::optional<std::string>(const std::string& name)> find = find_runtime_program;
};

/// The running machine.
inline Discovery system_discovery() { return {}; }

/// `USERPROFILE` when set and not empty, else `HOME`, else empty.
std::string user_profile_dir(const Discovery& d);

/// True when the program search finds `name`.
bool where_exe(const Discovery& d, const std::string& name);

std::string bun_executable_path(const Discovery& d);
std::string legacy_bun_path(const Discovery& d);
std::string npm_executable_path(const Discovery& d);
/// npm's global prefix, trimmed, when npm answers with one.
std::optional<std::string> npm_global_prefix(const Discovery& d);
/// GBrain's entry script below the npm prefix, or nothing without a prefix.
std::optional<std::string> gbrain_cli_ts_path(const Discovery& d);

RuntimeProbe probe_bun_runtime(const Discovery& d);

/// Where the GBrain program is expected for a runtime already probed (the file may not exist).
std::string gbrain_executable_path_for(const Discovery& d, const RuntimeProbe& probe);
/// As above, probing the runtime first.
std::string gbrain_executable_path(const Discovery& d);

/// "stdio:" + program + " serve", or with a crashing Bun or Node and the legacy Bun present
/// "stdio:" + legacy Bun + " " + entry script (the program when there is none) + " serve".
std::string gbrain_stdio_url(const Discovery& d, const RuntimeProbe& probe,
                             const std::string& gbrain_program);

}  // namespace korvane::runtime
