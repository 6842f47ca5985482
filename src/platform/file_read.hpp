#pragma once
/// Reading a whole file, telling "not there" from "could not be read". Safe from any thread.
///
/// Only regular files are read. The file is opened without blocking and checked before the first
/// read, so a FIFO, a device or a socket in a file's place never stalls the caller (a FIFO with
/// no writer would wait for ever, a device could deliver without end): such a file counts as
/// unreadable, with EISDIR for a folder and EINVAL for anything else.

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::platform {

struct FileRead {
  std::optional<std::string> bytes;  ///< the whole content; none when the read failed
  int error = 0;                     ///< errno when `bytes` is none

  /// No file there: the name, or a folder on its way, does not exist.
  bool missing() const;
};

FileRead read_whole_file(const std::filesystem::path& path);

/// The end of a file from the start of its last `count` lines (a final line end closes the last
/// line), read backwards in blocks: a long log costs what its last lines hold, not its size.
FileRead read_last_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace korvane::platform
