/*
 * Loads the whole log into memory, splits it and parses lines from the end backwards, so older
 * lines are never parsed once the limit is reached.
 */
#include "capture/mcp_activity.hpp"

#include "capture/json_lines.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"

namespace korvane::capture {

json read_mcp_activity_in(const std::filesystem::path& data_dir) {
  json records = json::array();
  const auto read = platform::read_whole_file(data_dir / "mcp_activity.jsonl");
  if (!read.bytes) return records;
  // These views point into `read.bytes`, so `read` has to stay alive through the loop.
  const auto lines = split_json_lines(*read.bytes);
  // Newest first: walk from the end and stop once the answer is full.
  for (std::size_t i = lines.size(); i-- > 0 && records.size() < kMcpActivityLimit;) {
    auto value = parse_json_line(lines[i]);
    if (!value || !value->is_object()) continue;
    (*value)["id"] = static_cast<std::uint64_t>(i);
    records.push_back(std::move(*value));
  }
  return records;
}

json read_mcp_activity() { return read_mcp_activity_in(platform::app_dir(platform::AppDirKind::Data)); }

}  // namespace korvane::capture
