#pragma once
/// The MCP access log: `mcp_activity.jsonl` in the data folder, written by the engine while it
/// serves MCP clients, read here for the settings view. The program never writes the file and
/// holds no lock on it: a line the engine is still writing is not JSON yet and is skipped until a
/// later call. Safe from any thread.

#include <cstddef>
#include <filesystem>

#include "base/json.hpp"

namespace korvane::capture {

/// At most this many records are answered.
inline constexpr std::size_t kMcpActivityLimit = 500;

/// The records of the log in `data_dir`: each object line with `id` set to its line number,
/// newest first, at most `kMcpActivityLimit`. An unreadable or missing file gives [].
json read_mcp_activity_in(const std::filesystem::path& data_dir);

/// The same for the program's data folder.
json read_mcp_activity();

}  // namespace korvane::capture
