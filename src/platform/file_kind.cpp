/*
 * Decides whether a path names a regular file outside the kernel's own file systems, by path
 * prefix first, then file type, then the file system it lies on; a failed lookup counts as no.
 */
#include "platform/file_kind.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <string_view>

namespace korvane::platform {
namespace {

bool below(std::string_view path, std::string_view folder) {
  // The slash check keeps the match to whole path components: `/proc/1` is below `/proc`,
  // `/process` is not.
  return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                            path[folder.size()] == '/');
}

// The kernel's own file systems: their files are views of the running system.
bool is_system_file_system(const char* path) {
  struct statfs info {};
  if (::statfs(path, &info) != 0) return true;  // what cannot be examined is not trusted
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_ordinary_file(const std::filesystem::path& canonical) {
  const std::string& text = canonical.native();
  // This compares text only, so symbolic links and `..` must already be resolved.
  if (below(text, "/proc") || below(text, "/sys") || below(text, "/dev")) return false;
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Catches the listed file systems where they are mounted outside those three folders.
  return !is_system_file_system(text.c_str());
}

}  // namespace korvane::platform
