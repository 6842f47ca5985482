/*
 * Deletes a path by looking at it without following a link and then choosing between a plain
 * unlink and a walk down the folder. The walk is recursive: each level lists its folder, removes
 * the entries relative to its open descriptor, then removes the folder itself through the parent's
 * descriptor. Errors travel up as errno values, and remove_tree turns the first one into text.
 */
#include "platform/remove_tree.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"

namespace korvane::platform {
namespace {

void keep_first(int& first, int err) {
  if (first == 0) first = err;
}

// Empties the folder `name` below `parent` and removes it. Returns the first errno, or 0.
int remove_folder_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // close may overwrite errno, so it is saved first. Once fdopendir succeeds, the stream owns fd
    // and closedir closes it.
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Names first, then the removals: the listing is not disturbed by its own deletions.
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not report a type in the listing, so the entry itself is asked, without
    // following a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(fd, n, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.emplace_back(n, folder);
  }
  int first = 0;
  for (const auto& [entry, folder] : entries) {
    if (folder) {
      // fd must still be open here, which is why closedir waits until after this loop.
      if (int err = remove_folder_at(fd, entry.c_str())) keep_first(first, err);
    } else if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno != ENOENT) {
      keep_first(first, errno);
    }
  }
  ::closedir(dir);
  // After an earlier failure this one usually fails with ENOTEMPTY; keep_first preserves the
  // cause, such as EACCES.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) keep_first(first, errno);
  return first;
}

}  // namespace

Result<RemoveOutcome> remove_tree(const std::filesystem::path& given) {
  // "a/link/" becomes "a/link": with the trailing slash, lstat would look at the link's target.
  const auto path = given.has_filename() ? given : given.parent_path();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return RemoveOutcome::Absent;
    return fail(os_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
    return RemoveOutcome::Removed;
  }
  // A bare name such as "build" has no parent path and is removed relative to the current folder.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return fail(os_error_text(errno));
  const int err = remove_folder_at(parent_fd, path.filename().c_str());
  ::close(parent_fd);
  if (err != 0) return fail(os_error_text(err));
  return RemoveOutcome::Removed;
}

}  // namespace korvane::platform
