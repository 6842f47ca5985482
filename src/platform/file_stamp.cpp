/*
 * Condenses a stat result into a small comparable value and judges whether an equal value later
 * still speaks for unchanged content. A caller takes a stamp first, then passes it on with the
 * time it was taken. The judgement looks at the stamp's age before it asks for the file system's
 * type.
 */
#include "platform/file_stamp.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

namespace korvane::platform {
namespace {

std::int64_t nanoseconds_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{info.st_dev, info.st_ino, info.st_size, nanoseconds_of(info.st_ctim),
                   nanoseconds_of(info.st_mtim)};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

bool times_follow_changes(long file_system_type) {
  // The mask keeps the low 32 bits, so a type with its top bit set, such as 0x9123683E, still
  // matches after sign extension to a 64-bit long.
  switch (static_cast<unsigned long>(file_system_type) & 0xffffffffUL) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
      return true;
    default:
      return false;
  }
}

bool stamp_is_trusted(const std::filesystem::path& path, const FileStamp& stamp,
                      std::chrono::system_clock::time_point now) {
  const std::int64_t before =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - std::chrono::seconds(1)).time_since_epoch())
          .count();
  // With `now` at 10 s the bound is 9 s: a time of exactly 9 s or later, even one in the future,
  // is refused.
  if (stamp.changed_ns >= before || stamp.modified_ns >= before) return false;
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && times_follow_changes(info.f_type);
}

}  // namespace korvane::platform
