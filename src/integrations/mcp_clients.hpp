#pragma once
/// The engine's stdio MCP server entered into the assistants' own configuration: Claude
/// Desktop's `claude_desktop_config.json` (the member "Korvane" of `mcpServers`) and Codex's
/// `config.toml` (the table "[mcp_servers.Korvane]"); whether each assistant is there and
/// configured; and the endpoints a user can hand to other clients. The files are edited through
/// foreign_config.hpp. No state; any thread.

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "integrations/places.hpp"
#include "settings/settings.hpp"

namespace korvane::integrations {

Result<std::string> install_desktop_mcp(const Site& site);
Result<std::string> install_codex_mcp(const Site& site);

/// {desktop_available, desktop_configured, codex_available, codex_configured}; never fails.
ordered_json mcp_status(const Places& places);

/// {proxy_command, local_http_url, gbrain_url}.
ordered_json mcp_endpoints(const Site& site, const settings::Settings& settings);

/// The block appended to Codex's configuration.
std::string codex_block(const std::string& python, const std::string& script);

}  // namespace korvane::integrations
