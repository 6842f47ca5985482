/*
 * Decides which file on disk stands for a given tool. find_tool asks for an override first, which
 * is looked up in a process-wide table and then in an environment variable named after the tool,
 * and turns to the folders of PATH when neither has one. The table is guarded by its own mutex and
 * is changed only by ScopedToolOverride, which puts the earlier entry back when it ends.
 */
#include "platform/tools.hpp"

#include <array>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {
namespace {

struct ToolRow {
  Tool tool;
  const char* name;
};

// The enumerators are brought in for the table alone.
constexpr auto kTools = [] {
  using enum Tool;
  return std::to_array<ToolRow>({
      {Python3, "python3"},   {Curl, "curl"},
      {Bun, "bun"},           {Gbrain, "gbrain"},
      {Node, "node"},         {Npm, "npm"},
      {Ollama, "ollama"},     {LlamaServer, "llama-server"},
      {Ffmpeg, "ffmpeg"},     {Soffice, "soffice"},
      {Pdftotext, "pdftotext"}, {Claude, "claude"},
      {Import, "import"},     {Date, "date"},
      {XdgOpen, "xdg-open"},  {Gio, "gio"},
      {Osascript, "osascript"},
      {Textutil, "textutil"},
      {Winget, "winget"},
      {Bsdtar, "bsdtar"},
      {Zip, "zip"},
      {Defaults, "defaults"},
      {Pbs, "pbs"},
  });
}();

// A value of none means "missing on purpose".
struct Overrides {
  std::mutex mutex;
  std::map<Tool, std::optional<std::filesystem::path>> table;
};

Overrides& overrides() {
  static Overrides instance;
  return instance;
}

// The test for a regular file is needed because a folder with its x bit set passes access as well.
// stat follows links, so a link to a program counts.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string_view tool_name(Tool tool) {
  for (const auto& row : kTools) {
    if (row.tool == tool) return row.name;
  }
  return {};
}

// Only the letters a to z and the dash change: xdg-open gives KORVANE_TOOL_XDG_OPEN, and the 3 of
// python3 stays.
std::string tool_env_name(Tool tool) {
  std::string name = "KORVANE_TOOL_";
  for (char c : tool_name(tool)) {
    if (c == '-') {
      name.push_back('_');
    } else if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      name.push_back(c);
    }
  }
  return name;
}

const std::vector<Tool>& all_tools() {
  static const std::vector<Tool> tools = [] {
    std::vector<Tool> list;
    for (const auto& row : kTools) list.push_back(row.tool);
    return list;
  }();
  return tools;
}

std::optional<std::filesystem::path> tool_override(Tool tool) {
  return tool_override_from(tool, process_env());
}

std::optional<std::filesystem::path> tool_override_from(Tool tool, const EnvLookup& env) {
  {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (auto it = o.table.find(tool); it != o.table.end()) {
      // An entry holding none becomes the empty path, which differs from nullopt, the answer for
      // no override at all. find_tool_from relies on this: the empty path ends its search with
      // none instead of going on to PATH.
      return it->second.value_or(std::filesystem::path());
    }
  }
  if (auto value = env(tool_env_name(tool).c_str()); value && !value->empty()) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_tool(Tool tool) { return find_tool_from(tool, process_env()); }

std::optional<std::filesystem::path> find_tool_from(Tool tool, const EnvLookup& env) {
  if (auto value = tool_override_from(tool, env)) {
    if (value->empty()) return std::nullopt;
    return value;
  }
  return find_in_path(tool_name(tool), env("PATH").value_or(""));
}

std::vector<std::filesystem::path> find_all_in_path(std::string_view name,
                                                    std::string_view path_value) {
  std::vector<std::filesystem::path> found;
  if (name.empty()) return found;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(std::filesystem::path(name))) found.emplace_back(name);
    return found;
  }
  // For "/a::/b" the rounds see /a, then an empty folder that is skipped, then /b, after which no
  // colon is left and the loop ends. A value without a colon is one folder.
  while (true) {
    const auto colon = path_value.find(':');
    const std::string_view folder = path_value.substr(0, colon);
    if (!folder.empty()) {
      auto candidate = std::filesystem::path(folder) / std::filesystem::path(name);
      if (is_executable_file(candidate)) found.push_back(std::move(candidate));
    }
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return found;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value) {
  auto all = find_all_in_path(name, path_value);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  return find_in_path(name, env_text("PATH").value_or(""));
}

ScopedToolOverride::ScopedToolOverride(Tool tool, std::optional<std::filesystem::path> path)
    : tool_(tool) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  auto it = o.table.find(tool);
  // Kept apart from previous_, since a none there can also be an earlier override as missing,
  // which has to be put back rather than erased. Nested overrides of one tool must end in reverse
  // order, as scopes do, or an inner one's state outlives it.
  had_previous_ = it != o.table.end();
  if (had_previous_) previous_ = it->second;
  o.table[tool] = std::move(path);
}

ScopedToolOverride::~ScopedToolOverride() {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  if (had_previous_) {
    o.table[tool_] = previous_;
  } else {
    o.table.erase(tool_);
  }
}

}  // namespace korvane::platform
