#pragma once
/// The integrations' part of the shared state: the MCP HTTP server's slots. Reached through
/// `state_of`; safe from any thread, as the slots are.

#include "core/handle.hpp"
#include "integrations/mcp_http.hpp"

namespace korvane::integrations {

/// The MCP HTTP server of the program behind `app`.
McpHttp& state_of(const core::AppHandle& app);

}  // namespace korvane::integrations
