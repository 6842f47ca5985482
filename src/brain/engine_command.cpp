/*
 * Finds the engine script and its interpreter and builds the command for a child process without
 * starting it. Both locators try an environment variable, then a regular file in the resource
 * folder, then a fallback. engine_command sets the interpreter, environment, working folder and
 * streams; engine_command_for adds the script and the run's arguments on top. The script path is
 * looked up once for the folder and again for the argument, so both lookups must use the same
 * EngineLocation.
 */
#include "brain/engine_command.hpp"

#include <system_error>

#include "base/utf8.hpp"

namespace korvane::brain {
namespace {

std::string path_text(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

// A regular file, links followed; a folder or an unreadable entry does not count.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::filesystem::path> resource_path(const EngineLocation& where,
                                                   const std::filesystem::path& relative) {
  if (!where.resource_dir) return std::nullopt;
  const auto folder = where.resource_dir();
  // An empty folder is refused because joining it with "vessik.py" would leave a relative path,
  // searched in the current working folder.
  if (!folder || folder->empty()) return std::nullopt;
  return *folder / relative;
}

std::optional<std::filesystem::path> resource_file(const EngineLocation& where,
                                                   const std::filesystem::path& relative) {
  auto candidate = resource_path(where, relative);
  if (!candidate || !names_regular_file(*candidate)) return std::nullopt;
  return candidate;
}

std::filesystem::path bundled_python_relative(platform::Os os) {
  return os == platform::Os::Windows ? "python/python.exe" : "python/bin/python3";
}

std::filesystem::path absolute_or_same(const std::filesystem::path& path) {
  if (path.empty() || path.is_absolute()) return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // When the system cannot resolve a relative path, it goes back unchanged rather than failing the
  // start.
  return ec ? path : absolute;
}

}  // namespace

std::optional<std::filesystem::path> program_resource_dir() {
  std::error_code ec;
  // The link names the program's own file, so /opt/app/main gives the folder /opt/app; where the
  // link cannot be read there is no resource folder.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return std::nullopt;
  return program.parent_path();
}

std::string engine_script_path(const EngineLocation& where) {
  if (auto set = where.env("VAVAZI_ZIRA_SCRIPT")) return *set;
  if (auto installed = resource_file(where, "vessik.py")) return path_text(*installed);
  const std::filesystem::path home = where.home_dir ? where.home_dir() : std::filesystem::path();
  return path_text(home / "Git" / "VessikDev" / "vessik.py");
}

std::optional<std::string> bundled_python_path(const EngineLocation& where) {
  const auto path = resource_path(where, bundled_python_relative(where.os));
  if (!path) return std::nullopt;
  return path_text(*path);
}

std::string engine_python_path(const EngineLocation& where) {
  if (auto set = where.env("VAVAZI_ZIRA_PYTHON")) return *set;
  if (auto installed = resource_file(where, bundled_python_relative(where.os))) return path_text(*installed);
  return where.os == platform::Os::Windows ? "python" : "python3";
}

platform::Command engine_command(const EngineLocation& where) {
  platform::Command command;
  command.program = engine_python_path(where);
  // Linux has no console window to suppress; the child simply gets no terminal of its own.
  command.env.set("PATH", where.env("PATH").value_or(""))
      .set("PYTHONUTF8", "1")
      .set("KORVANE_BUNDLE_ID", kBundleId)
      .remove("PYTHONHOME")
      .remove("PYTHONPATH");
  // A script at /a/b/vessik.py gives the folder /a/b; a bare vessik.py has no parent, so no
  // working folder is set for the child.
  const std::filesystem::path folder = std::filesystem::path(engine_script_path(where)).parent_path();
  if (!folder.empty()) command.cwd = absolute_or_same(folder);
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  // What an engine run starts ends with it, wherever it went.
  command.track_descendants = true;
  return command;
}

platform::Command engine_command_for(const std::vector<std::string>& args,
                                     const EngineLocation& where) {
  platform::Command command = engine_command(where);
  // The script path may be relative to the program's folder; the child starts elsewhere.
  command.args.push_back(absolute_or_same(engine_script_path(where)).string());
  // These must follow the script: the interpreter takes what comes before it as its own options.
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

}  // namespace korvane::brain
