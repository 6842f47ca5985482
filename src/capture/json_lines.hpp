#pragma once
/// Reading the program's JSON Lines files (the push history, the MCP access log).
///
/// A file is split at line feeds; a carriage return right before a line feed belongs to the line
/// end, and a line feed at the very end starts no further line. Lines are numbered from 0 and
/// every line counts, blank and broken ones included, so a line's number is a stable id. Each line
/// is decoded on its own: bytes that are not UTF-8 are read lossily in that line only and never
/// spoil the rest of the file. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/os_error.hpp"

namespace korvane::capture {

/// The lines of `text` as views into it, without their line ends.
std::vector<std::string_view> split_json_lines(std::string_view text);

/// The value of one line when it is exactly one JSON value (white space around it allowed).
std::optional<json> parse_json_line(std::string_view line);

using platform::os_error_text;

}  // namespace korvane::capture
