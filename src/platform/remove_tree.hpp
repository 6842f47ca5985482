#pragma once
/// Removes a file or a whole folder without ever following a link: a path that is a link loses
/// the link and its target stays; inside a folder every entry is reached through the folder's
/// own descriptor (no-follow opens, `unlinkat`), so a link in it goes as a link, and a folder
/// swapped for a link during the walk is not entered. The walk goes on past an entry it cannot
/// remove and reports the first failure. Safe from any thread.

#include <filesystem>

#include "base/result.hpp"

namespace korvane::platform {

enum class RemoveOutcome { Removed, Absent };

/// Absent when nothing is at `path` (not even a dangling link); else removes it. The error text
/// is `os_error_text` of the system's error.
Result<RemoveOutcome> remove_tree(const std::filesystem::path& path);

}  // namespace korvane::platform
