#pragma once
/// Other programs' configuration files, as the program edits them: Claude Desktop's JSON
/// document and Codex's TOML text. Registration, status and the uninstaller all go through here,
/// so they agree on what belongs to the program.
///
/// A file is read whole before anything is decided; one that cannot be read, or JSON that
/// cannot be parsed (a byte-order mark, a repeated key, invalid UTF-8 included), fails the step
/// with its error and keeps its bytes. A change is written to a temporary file beside the
/// resolved link target, with the target's mode, and renamed over it, so a linked file keeps its
/// link and a failed write leaves the old file whole. Of the JSON only the member order changes
/// (every object sorted by name); of the TOML every byte outside the program's block stays.
/// Safe from any thread; nothing guards against the other program writing at the same time.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::integrations {

/// The server names in Claude Desktop's `mcpServers` that belong to the program: the one it
/// writes first, then the two older ones it removes.
inline constexpr const char* kClaudeServerNames[] = {"Korvane", "korvane", "gbrain"};
/// The header of the program's table in Codex's configuration.
inline constexpr std::string_view kCodexHeader = "[mcp_servers.Korvane]";

/// The whole file; none when it does not exist. A file that exists but cannot be read fails
/// with the system's text.
Result<std::optional<std::string>> read_config_file(const std::filesystem::path& file);

/// Claude Desktop's document: one JSON value, refused with the parser's text when it carries a
/// byte-order mark, a repeated key (at any depth) or invalid UTF-8.
Result<json> parse_claude_config(std::string_view text);

/// Writes `bytes` over `file`: beside the link target when `file` is a link, with the target's
/// mode (0600 for a new file). The error text is the system's.
Status write_config_file(const std::filesystem::path& file, std::string_view bytes);

/// Claude Desktop's written form: sorted members, two-space indentation, no final line feed.
std::string claude_config_text(const json& document);

/// Whether `mcpServers` (an object) holds one of the program's names.
bool has_program_server(const json& mcp_servers);
/// Removes the program's names from `mcpServers` (an object); true when one was there.
bool remove_program_servers(json& mcp_servers);

/// The program's block in a Codex configuration: [begin, end) of the text to cut. It begins at
/// the start of the first line whose first non-blank text is the header (with the empty line
/// written before it by the program, when there is one) and ends at the start of the next line
/// whose first non-blank character is "[", or at the end of the text.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<TextSpan> find_codex_block(std::string_view text);

/// The text without the program's block (unchanged when there is none).
std::string cut_codex_block(std::string_view text);

/// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_quoted(std::string_view text);

}  // namespace korvane::integrations
