#pragma once
/// Whether a path names a file of the user's, and not a window into the system.
///
/// A path from outside (a push link any web page can fire, a start argument) may resolve to
/// /proc/self/environ: a "regular file" that holds the program's own environment, with the API
/// keys and proxy credentials of the desktop session. Only regular files on file systems that
/// store files count; everything below /proc, /sys and /dev, and every file of the kernel's own
/// file systems (proc, sysfs, debugfs, cgroup, …) wherever they are mounted, does not.
/// Safe from any thread.

#include <filesystem>

namespace korvane::platform {

/// `canonical` is an absolute path with its links resolved (realpath).
bool is_ordinary_file(const std::filesystem::path& canonical);

}  // namespace korvane::platform
