#pragma once
/// Where the outside programs are found.
///
/// One table names every outside program the program starts by name. `find_tool` looks a tool
/// up in this order: an in-process override (unit tests), the environment variable
/// `KORVANE_TOOL_<NAME>` (the name upper-cased, "-" as "_"; end-to-end tests point the real
/// program at stand-ins with it), then the PATH search that stands in for `where` on Linux.
/// Tools that live at a fixed place (a local runtime below the home folder, say) are located by
/// their own modules, which ask `tool_override` first so tests can replace them as well.
/// Safe from any thread; the environment is read afresh on every call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"
#include "platform/os.hpp"

namespace korvane::platform {

enum class Tool {
  Python3,
  Curl,
  Bun,
  Gbrain,
  Node,
  Npm,
  Ollama,
  LlamaServer,
  Ffmpeg,
  Soffice,
  Pdftotext,
  Claude,
  Import,  ///< ImageMagick's screen grabber
  Date,
  XdgOpen,
  Gio,
  Osascript,  ///< macOS only; elsewhere present only as a stand-in override
  Textutil,   ///< macOS only; elsewhere present only as a stand-in override
  Winget,     ///< Windows only; elsewhere present only as a stand-in override
  Bsdtar,     ///< libarchive's tar, which reads ZIP archives
  Zip,
  Defaults,  ///< macOS only; elsewhere present only as a stand-in override
  Pbs,       ///< the pasteboard server (macOS only); elsewhere only as a stand-in override
};

/// The program name searched for ("llama-server", "import", ...).
std::string_view tool_name(Tool tool);
/// "KORVANE_TOOL_LLAMA_SERVER" for llama-server.
std::string tool_env_name(Tool tool);
/// Every tool of the table, in table order.
const std::vector<Tool>& all_tools();

/// The override of a tool (in-process first, then the environment variable; an empty value
/// of the variable counts as unset), used as given without further checks. A tool overridden
/// as missing gives the empty path, which names no file.
std::optional<std::filesystem::path> tool_override(Tool tool);
std::optional<std::filesystem::path> tool_override_from(Tool tool, const EnvLookup& env);

/// The tool's override, else its first match on PATH, else none.
std::optional<std::filesystem::path> find_tool(Tool tool);
/// The same with another environment (its override variable and its PATH).
std::optional<std::filesystem::path> find_tool_from(Tool tool, const EnvLookup& env);

/// The first executable regular file named `name` in the folders of `path_value` (":"
/// separated; empty entries are skipped, so the working folder is never searched). A name
/// holding "/" is not searched: it is returned when it names an executable file.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value);
/// As above with the program's own PATH.
std::optional<std::filesystem::path> find_in_path(std::string_view name);
/// Every match in PATH order, as `where` lists them.
std::vector<std::filesystem::path> find_all_in_path(std::string_view name, std::string_view path_value);

/// In-process override for unit tests: while alive, `find_tool` answers `path` for `tool`
/// (or none when `path` is none, as if the tool were missing). Restores the earlier state.
class ScopedToolOverride {
 public:
  ScopedToolOverride(Tool tool, std::optional<std::filesystem::path> path);
  ~ScopedToolOverride();
  ScopedToolOverride(const ScopedToolOverride&) = delete;
  ScopedToolOverride& operator=(const ScopedToolOverride&) = delete;

 private:
  Tool tool_;
  bool had_previous_;
  std::optional<std::filesystem::path> previous_;
};

}  // namespace korvane::platform
