/*
 * Sets a document that did not read aside before new text replaces it, and looks up file rights
 * for edits that keep them. The result of the caller's earlier read picks the way: nothing for a
 * missing file, a copy for bytes in hand, a rename otherwise.
 */
#include "platform/keep_aside.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {

std::filesystem::path invalid_copy_path(const std::filesystem::path& path) {
  auto copy = path;
  copy += ".invalid";
  return copy;
}

Status keep_unreadable_aside(const std::filesystem::path& path, const FileRead& current) {
  if (current.missing()) return {};
  if (current.bytes) return write_file_atomic(invalid_copy_path(path), *current.bytes, {.mode = 0600});
  // A rename needs rights on the folder, not on the file's content, so it can work where reading
  // failed.
  if (std::rename(path.c_str(), invalid_copy_path(path).c_str()) != 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

Status replace_keeping_unreadable_aside(const std::filesystem::path& path, const FileRead& current,
                                        bool current_reads, std::string_view text) {
  if (!current_reads) {
    if (auto kept = keep_unreadable_aside(path, current); !kept) {
      // Returning here leaves the current file in place, since the write below is never reached.
      return fail(invalid_copy_path(path).string() + ": " + kept.error());
    }
  }
  return write_file_atomic(path, text, {.mode = 0600});
}

Result<mode_t> file_rights(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100644
  // becomes 0644.
  return static_cast<mode_t>(info.st_mode & 07777);
}

}  // namespace korvane::platform
