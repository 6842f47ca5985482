#pragma once
/// A file's stamp: what its status shows of its content without reading it. Safe from any thread.
///
/// Every write and every replacement of a file changes its status change time (which no writer can
/// set), and a replacement also its inode. A stamp is only worth keeping when that holds for the
/// file system (the local disk ones and tmpfs; a network or FUSE mount may keep times of its own)
/// and when its times lie more than a second before the moment it was taken: a file system with a
/// coarse clock could give a change right after that moment the very same time.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvane::platform {

struct FileStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t changed_ns;
  std::int64_t modified_ns;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp a status shows (of a file or a folder).
FileStamp stamp_of(const struct stat& info);

/// The stamp of the regular file at `path` (links followed), or none.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

/// Whether a file system of this type (`statfs`'s f_type) moves a file's and a folder's times with
/// every change: the local disk file systems and tmpfs.
bool times_follow_changes(long file_system_type);

/// Whether `stamp`, taken from `path` at `now`, shows every later change of the file.
bool stamp_is_trusted(const std::filesystem::path& path, const FileStamp& stamp,
                      std::chrono::system_clock::time_point now);

}  // namespace korvane::platform
