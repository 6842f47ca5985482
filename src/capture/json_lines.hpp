#pragma once
/// Reading the program's JSON Lines files (the push history, the MCP access log).
///
/// A file is split at line feeds; a carriage return right before a line feed belongs to the line
/// end, and a line feed at the very end starts no further line. Lines are numbered from 0 and
/// every line counts, blank and broken ones included, so a line's number is a stable id. Each line
/// is decoded on its own: bytes that are not UTF-8 are read lossily in that line only and never
/// spoil the rest of the file. Pure functions, safe from any thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace korvane::capture {

/// The lines of `text` as views into it, without their line ends.
std::vector<std::string_view> split_json_lines(std::string_view text);

/// The value of one line when it is exactly one JSON value (white space around it allowed).
std::optional<json> parse_json_line(std::string_view line);

/// The bytes of a file, read whole into a buffer of its own (a history can be large and is read
/// often, so the buffer is not cleared before the read fills it). Move-only.
class FileBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  friend Result<FileBytes> read_file_bytes(const std::filesystem::path& path);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

/// The whole file. The error text is `platform::os_error_text` of the failure.
Result<FileBytes> read_file_bytes(const std::filesystem::path& path);

using platform::os_error_text;

}  // namespace korvane::capture
