/*
 * Turns one probe of the machine into the ways of running and installing GBrain.
 * `probe_bun_runtime` classifies the machine, and its `RuntimeProbe` then picks the branch for the
 * program path, the URL, the command, PATH and the install command, so these fit together only
 * when they are given the same probe. The paths are put together as text for `d.os`, while the
 * file tests look at the real file system. Many answers are fallbacks naming where a program
 * should be, so a returned path is no proof that the file exists.
 */
#include "runtime/onboarding.hpp"

#include <filesystem>
#include <initializer_list>

#include "base/utf8.hpp"

namespace korvane::runtime {
namespace {

bool windows(const Discovery& d) { return d.os == platform::Os::Windows; }

// Treats a variable that is set but empty as unset, so the callers move on to their next candidate
// instead of building a relative path from an empty base.
std::optional<std::string> nonempty(const Discovery& d, const char* name) {
  auto value = d.env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Joins path parts as text with the OS's separator; an empty base gives a relative path.
std::string join(const Discovery& d, std::string base, std::initializer_list<const char*> parts) {
  const char sep = windows(d) ? '\\' : '/';
  for (const char* part : parts) {
    // On Windows a base ending in "/" counts as separated too: "C:/x/" and "bun" give "C:/x/bun",
    // and "C:\x" gives "C:\x\bun". Slashes inside the base stay as they are.
    const bool has_sep = !base.empty() && (base.back() == sep || (windows(d) && base.back() == '/'));
    if (!base.empty() && !has_sep) base += sep;
    base += part;
  }
  return base;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  // The `error_code` form makes a failed look-up read as false instead of throwing. Symbolic links
  // are followed, so a link to a regular file counts.
  return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// Changes only the ASCII letters, so the bytes of multi-byte characters and the length of the text
// stay the same.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The Bun folder's program `name`: below %LOCALAPPDATA% when that file exists, else below the
// profile folder when that one exists, else the first candidate that could be formed.
std::string bun_folder_program(const Discovery& d, const char* name) {
  std::optional<std::string> first;
  if (windows(d)) {
    if (auto local = nonempty(d, "LOCALAPPDATA")) {
      // Kept even when the file is missing, because it is the answer when the profile folder has
      // no such file either.
      first = join(d, *local, {"bun", "bin", name});
      if (is_regular_file(*first)) return *first;
    }
  }
  const std::string second = join(d, user_profile_dir(d), {".bun", "bin", name});
  if (is_regular_file(second)) return second;
  return first ? *first : second;
}

std::string bun_crash_reason(const platform::ProbeOutcome& run) {
  // Comes first because a run that never started has no output to search; the start error is then
  // the whole reason.
  if (!run.started()) return "Bun liess sich nicht starten (" + *run.start_error + ")";
  const std::string err = utf8::decode_lossy(run.err);
  const std::string err_lower = ascii_lower(err);
  const std::string out_lower = ascii_lower(utf8::decode_lossy(run.out));
  // Standard output is searched for this one phrase only; the broader signatures count on the
  // error stream alone. An error stream with "SIGILL" gives the CPU text, while the same word on
  // standard output does not.
  bool crash = out_lower.find("illegal instruction") != std::string::npos;
  for (const char* signature : {"illegal instruction", "sigill", "bun crashes", "not implemented"}) {
    if (err_lower.find(signature) != std::string::npos) crash = true;
  }
  if (crash) {
    return "Bun stuerzt auf dieser CPU ab (kein AVX2). Fallback: aeltere Bun-Version (Pre-bun-1.2 "
           "ohne AVX2-Pflicht) oder Node-Laufzeit nutzen.";
  }
  // No signature fitted, so the error text itself is quoted, limited to 200; a silent failure gets
  // the fixed text.
  const std::string trimmed = utf8::trim(err);
  if (trimmed.empty()) return "Bun-Version unbekannt";
  return "Bun-Aufruf fehlgeschlagen: " + utf8::cut_chars(trimmed, 200);
}

}  // namespace

const char* runtime_name(LocalBrainRuntime kind) {
  switch (kind) {
    case LocalBrainRuntime::Bun: return "bun";
    case LocalBrainRuntime::BunCrashed: return "bun_crashed";
    case LocalBrainRuntime::Node: return "node";
    case LocalBrainRuntime::None: return "none";
  }
  return "none";
}

std::optional<std::string> find_runtime_program(const std::string& name) {
  for (const platform::Tool tool : platform::all_tools()) {
    if (platform::tool_name(tool) != name) continue;
    auto found = platform::find_tool(tool);
    // A name from the tool table ends here even when the tool is not found; the PATH search below
    // is for other names only.
    if (!found) return std::nullopt;
    return found->string();
  }
  auto found = platform::find_in_path(name);
  if (!found) return std::nullopt;
  return found->string();
}

std::string user_profile_dir(const Discovery& d) {
  if (windows(d)) {
    if (auto profile = nonempty(d, "USERPROFILE")) return *profile;
  }
  if (auto home = d.env("HOME")) return *home;
  return {};
}

bool where_exe(const Discovery& d, const std::string& name) {
  if (windows(d)) return d.run("where.exe", {name}).succeeded();
  // `find` may be an empty function; nothing is found then.
  return d.find && d.find(name).has_value();
}

std::string bun_executable_path(const Discovery& d) {
  return bun_folder_program(d, windows(d) ? "bun.exe" : "bun");
}

std::string legacy_bun_path(const Discovery& d) {
  if (windows(d)) {
    // The base is chosen from the environment alone, with no file test, so the path is the same
    // before and after the legacy Bun is installed.
    const std::string base = nonempty(d, "LOCALAPPDATA").value_or(user_profile_dir(d));
    return join(d, base, {"korvane", "bun-legacy", "bun.exe"});
  }
  return join(d, platform::data_home_from(d.env).string(), {"korvane", "bun-legacy", "bun"});
}

bool legacy_bun_applies(const std::string& machine) { return platform::is_x86_64(machine); }

// Always gives something to start: when no file is confirmed, the bare "npm" or "npm.cmd" leaves
// the search to whoever starts it.
std::string npm_executable_path(const Discovery& d) {
  if (!windows(d)) {
    if (auto found = d.find ? d.find("npm") : std::nullopt; found && is_regular_file(*found)) {
      return *found;
    }
    return "npm";
  }
  const platform::ProbeOutcome where = d.run("where.exe", {"npm"});
  if (where.succeeded()) {
    const std::string out = utf8::decode_lossy(where.out);
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      // A last line without a line break runs to the end of the text; `start` then passes the size
      // and the loop ends.
      if (end == std::string::npos) end = out.size();
      std::string_view line(out.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string trimmed = utf8::trim(line);
      const std::string lower = ascii_lower(trimmed);
      // Skips lines such as "C:\nodejs\npm", a file without the extension, and goes on to
      // "C:\nodejs\npm.cmd". Case is ignored for the test, but the path is returned as printed.
      if (lower.size() >= 7 && ends_with(lower, "npm.cmd")) {
        if (is_regular_file(trimmed)) return trimmed;
        break;  // only the first fitting line counts
      }
      start = end + 1;
    }
  }
  const std::string installed = "C:\\Program Files\\nodejs\\npm.cmd";
  if (is_regular_file(installed)) return installed;
  return "npm.cmd";
}

std::optional<std::string> own_npm_prefix(const Discovery& d) {
  const auto folder = platform::app_dir_from(d.os, d.env, platform::AppDirKind::Data) / "npm";
  // A relative prefix would point to a different folder with each working directory.
  if (!folder.is_absolute()) return std::nullopt;
  return folder.string();
}

std::optional<std::string> npm_global_prefix(const Discovery& d) {
  // npm's own global prefix is the system's on Linux (root's, on Debian): GBrain goes to a
  // prefix of the program's that the user owns.
  if (d.os == platform::Os::Linux) return own_npm_prefix(d);
  const platform::ProbeOutcome run = d.run(npm_executable_path(d), {"config", "get", "prefix"});
  if (!run.succeeded()) return std::nullopt;
  // The output ends with a line break, which would otherwise become part of every path built on
  // it.
  std::string prefix = utf8::trim(utf8::decode_lossy(run.out));
  if (prefix.empty()) return std::nullopt;
  return prefix;
}

Result<std::string> gbrain_cli_ts_path(const Discovery& d) {
  auto prefix = npm_global_prefix(d);
  if (!prefix) {
    return fail("npm-Global-Prefix nicht erfragbar -- Legacy-Bun-Ausfuehrung braucht den Pfad zum "
                "cli.ts, der unter dem npm-Prefix liegt.");
  }
  if (windows(d)) return join(d, *prefix, {"node_modules", "gbrain", "src", "cli.ts"});
  // Off Windows npm puts global packages below "lib": the prefix "/usr/local" gives
  // "/usr/local/lib/node_modules/gbrain/src/cli.ts".
  return join(d, *prefix, {"lib", "node_modules", "gbrain", "src", "cli.ts"});
}

RuntimeProbe probe_bun_runtime(const Discovery& d) {
  const std::string bun = bun_executable_path(d);
  // Only Bun's own folder is looked at, so a Bun found elsewhere through PATH still leads to Node
  // or None.
  if (!is_regular_file(bun)) {
    return {where_exe(d, "node") ? LocalBrainRuntime::Node : LocalBrainRuntime::None, ""};
  }
  const platform::ProbeOutcome run = d.run(bun, {"--version"});
  if (run.succeeded()) return {LocalBrainRuntime::Bun, ""};
  // Every failed version run lands here, a failed start included, not just a processor fault. The
  // runtime stays BunCrashed when Node is missing; only the reason tells the difference.
  RuntimeProbe probe{LocalBrainRuntime::BunCrashed, bun_crash_reason(run)};
  if (!where_exe(d, "node")) probe.reason += " -- Node ist nicht installiert, Fallback nicht verfuegbar";
  return probe;
}

std::string gbrain_executable_path_for(const Discovery& d, const RuntimeProbe& probe) {
  if (probe.runtime == LocalBrainRuntime::BunCrashed || probe.runtime == LocalBrainRuntime::Node) {
    // Without a prefix the answer falls through to the Bun folder's path, so the caller still gets
    // a place to name.
    if (auto prefix = npm_global_prefix(d)) {
      return windows(d) ? join(d, *prefix, {"gbrain.cmd"}) : join(d, *prefix, {"bin", "gbrain"});
    }
  }
  return bun_folder_program(d, windows(d) ? "gbrain.exe" : "gbrain");
}

std::string gbrain_executable_path(const Discovery& d) {
  return gbrain_executable_path_for(d, probe_bun_runtime(d));
}

std::string gbrain_stdio_url(const Discovery& d, const RuntimeProbe& probe,
                             const std::string& gbrain_program) {
  if ((probe.runtime == LocalBrainRuntime::BunCrashed || probe.runtime == LocalBrainRuntime::Node) &&
      legacy_bun_applies(d.machine)) {
    const std::string legacy = legacy_bun_path(d);
    if (is_regular_file(legacy)) {
      // The script is not tested for existence here, and a missing legacy Bun leads to the plain
      // program below. `gbrain_command` reports an error in both cases.
      const std::string script = gbrain_cli_ts_path(d).value_or(gbrain_program);
      return "stdio:" + legacy + " " + script + " serve";
    }
  }
  return "stdio:" + gbrain_program + " serve";
}

std::string probe_local_brain_stdio_url() {
  const Discovery discovery = system_discovery();
  const RuntimeProbe probe = probe_bun_runtime(discovery);
  return gbrain_stdio_url(discovery, probe, gbrain_executable_path_for(discovery, probe));
}

Result<platform::Command> gbrain_command(const Discovery& d, const RuntimeProbe& probe) {
  platform::Command command;
  switch (probe.runtime) {
    case LocalBrainRuntime::Bun:
      command.program = gbrain_executable_path_for(d, probe);
      return command;
    case LocalBrainRuntime::BunCrashed:
    case LocalBrainRuntime::Node: {
      // Without the legacy Bun the npm-installed program runs on its own.
      if (!legacy_bun_applies(d.machine)) {
        command.program = gbrain_executable_path_for(d, probe);
        return command;
      }
      const std::string legacy = legacy_bun_path(d);
      auto script = gbrain_cli_ts_path(d);
      // The prefix error comes before the test for the legacy Bun, so with both missing the caller
      // sees the npm text.
      if (!script) return Error{script.error()};
      if (!is_regular_file(legacy)) {
        return fail("Legacy-Bun nicht installiert unter " + legacy +
                    " -- bitte Onboarding erneut starten, damit die gepinnte AVX2-freie Bun-Version (" +
                    kLegacyBunVersion + ") heruntergeladen wird.");
      }
      if (!is_regular_file(*script)) {
        return fail("gbrain-Entry-Skript nicht gefunden unter " + *script +
                    " -- npm-Installationspfad hat sich veraendert oder gbrain ist noch nicht installiert.");
      }
      command.program = legacy;
      // The script has to be the first argument; callers append GBrain's own arguments after it.
      command.args.push_back(*script);
      return command;
    }
    case LocalBrainRuntime::None: break;
  }
  return fail("Weder Bun noch Node verfuegbar -- lokales GBrain kann nicht gestartet werden. Bitte "
              "Bun oder Node installieren und das Onboarding erneut ausfuehren.");
}

std::string path_with_bun(const Discovery& d, const RuntimeProbe& probe) {
  const std::string own = d.env("PATH").value_or("");
  if (probe.runtime != LocalBrainRuntime::Bun && probe.runtime != LocalBrainRuntime::BunCrashed) {
    return own;
  }
  // The folder as text, so the Windows form stays data on every system.
  const std::string bun = bun_executable_path(d);
  const auto cut = bun.find_last_of(windows(d) ? "\\/" : "/");
  // Cuts "/home/u/.bun/bin/bun" to "/home/u/.bun/bin". A cut at 0 keeps the "/", since "/bun"
  // would otherwise give an empty folder.
  const std::string folder = cut == std::string::npos ? bun : bun.substr(0, cut == 0 ? 1 : cut);
  // A trailing separator would add an empty entry, which POSIX systems read as the current
  // directory.
  if (own.empty()) return folder;
  return folder + (windows(d) ? ";" : ":") + own;
}

InstallCommand gbrain_install_command(const Discovery& d, const RuntimeProbe& probe) {
  if (probe.runtime == LocalBrainRuntime::BunCrashed || probe.runtime == LocalBrainRuntime::Node) {
    InstallCommand npm{"npm", {"install", "-g", "--allow-git=all", "--ignore-scripts"}};
    if (d.os == platform::Os::Linux) {
      // Has to be the prefix that `npm_global_prefix` answers on Linux, or the program and script
      // paths would miss the installation.
      if (auto prefix = own_npm_prefix(d)) npm.args.insert(npm.args.end(), {"--prefix", *prefix});
    }
    return npm;
  }
  // Also the answer for None, where no Bun was found.
  return {"bun", {"install", "-g"}};
}

std::string gbrain_install_program(const Discovery& d, const RuntimeProbe& probe) {
  // Asks the install command itself, so the choice between npm and Bun is made in one place.
  if (gbrain_install_command(d, probe).program == "npm") return npm_executable_path(d);
  return bun_executable_path(d);
}

}  // namespace korvane::runtime
