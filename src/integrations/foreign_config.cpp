/*
 * Reads, edits and writes back configuration that belongs to other programs. The JSON path goes
 * from read_config_file through parse_claude_config, the server-name helpers and
 * claude_config_text to write_config_file. The TOML path never parses the file: it finds the
 * program's block by looking at line starts and cuts it out as text.
 */
#include "integrations/foreign_config.hpp"

#include <cstdio>
#include <sys/stat.h>
#include <system_error>

#include "base/json_number_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/os_error.hpp"

namespace korvane::integrations {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first non-blank position of the line that begins at `start`.
std::size_t first_non_blank(std::string_view text, std::size_t start) {
  while (start < text.size() && is_blank(text[start])) ++start;
  return start;
}

}  // namespace

Result<std::optional<std::string>> read_config_file(const std::filesystem::path& file) {
  platform::FileRead read = platform::read_whole_file(file);
  if (read.bytes) return std::optional<std::string>(std::move(*read.bytes));
  // A missing file is a success without a value, so callers can tell "nothing there yet" from a
  // failed read.
  if (read.missing()) return std::optional<std::string>();
  return fail(platform::os_error_text(read.error));
}

Result<json> parse_claude_config(std::string_view text) {
  // Numbers keep the text they were written in: a rewrite may only change the layout.
  return parse_json_keeping_number_texts(text);
}

Status write_config_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path target = file;
  std::error_code ec;
  if (std::filesystem::is_symlink(file, ec)) {
    // Renaming over the link would replace the link itself. The weak form also resolves a link
    // whose target does not exist yet.
    target = std::filesystem::weakly_canonical(file, ec);
    if (ec) return fail(platform::os_error_text(ec));
  }
  mode_t mode = 0600;
  struct stat info {};
  // The mask drops the file type bits and keeps the permissions.
  if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;
  return platform::write_file_atomic(target, bytes, {.mode = mode, .create_parent = false});
}

// Counterpart of parse_claude_config: both must keep number texts, or a number could come out
// written differently.
std::string claude_config_text(const json& document) { return dump_pretty_keeping_number_texts(document); }

bool has_program_server(const json& mcp_servers) {
  for (const char* name : kClaudeServerNames) {
    if (mcp_servers.contains(name)) return true;
  }
  return false;
}

bool remove_program_servers(json& mcp_servers) {
  bool removed = false;
  // erase stands left of || so that it runs for every name; the other way round, the first hit
  // would skip the rest.
  for (const char* name : kClaudeServerNames) removed = mcp_servers.erase(name) > 0 || removed;
  return removed;
}

std::optional<TextSpan> find_codex_block(std::string_view text) {
  std::size_t header = std::string_view::npos;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t at = first_non_blank(text, start);
    if (text.substr(at).starts_with(kCodexHeader)) {
      header = start;
      break;
    }
    const std::size_t next = text.find('\n', start);
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  if (header == std::string_view::npos) return std::nullopt;

  TextSpan span{header, text.size()};
  // The empty line the program writes before its header goes with the block, so writing the
  // block again does not grow the file.
  if (header >= 1 && text[header - 1] == '\n' && (header == 1 || text[header - 2] == '\n')) {
    // In "a\n\n[mcp_servers.Korvane]" the header is at 3 and the cut begins at 2, which leaves
    // "a\n".
    span.begin = header - 1;
  }
  const std::size_t after_header = text.find('\n', header);
  // Without a line feed after the header the loop is not entered and the block runs to the end of
  // the text. Blank lines and comments before the next "[" line count as part of the block.
  for (std::size_t start = after_header; start != std::string_view::npos && start < text.size();) {
    ++start;  // past the line feed
    if (start >= text.size()) break;
    const std::size_t at = first_non_blank(text, start);
    if (at < text.size() && text[at] == '[') {
      span.end = start;
      break;
    }
    start = text.find('\n', start);
  }
  return span;
}

std::string cut_codex_block(std::string_view text) {
  const auto span = find_codex_block(text);
  if (!span) return std::string(text);
  std::string out(text.substr(0, span->begin));
  out.append(text.substr(span->end));
  return out;
}

std::string toml_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace korvane::integrations
