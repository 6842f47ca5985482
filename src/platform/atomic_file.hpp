#pragma once
/// Atomic document writes.
///
/// A document is written to a temporary file in its own folder whose final rights are set before
/// any byte of content, flushed to disk, then renamed over the old one: a reader sees the old
/// document or the new one, never a torn one, and a write that fails leaves the old file intact.
/// Writers of one file share one lock; a caller that reads, changes and writes a document holds
/// `lock_document` around all three (the lock is recursive, so the write inside may take it again).
///
/// A path that is a link is written through: the temporary file is made beside the link's final
/// target and renamed over it, so the link stays (a settings file kept in a dotfiles folder).
/// A missing folder reached through a link is made where the link leads; the link stays.
/// Each save also removes the temporary files that killed saves of the same file left behind,
/// once they are older than a minute.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace korvane::platform {

struct AtomicWriteOptions {
  mode_t mode = 0600;         ///< rights of the new file, set before content is written
  bool create_parent = true;  ///< create missing parent folders (0700)
  /// False: create the file only when it does not exist yet (exclusively, also against other
  /// processes); an existing file is left alone and the write fails with "File exists".
  bool replace_existing = true;
};

/// Writes `bytes` as the whole new content of `path`. The error text is `os_error_text` of the
/// failing step.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         AtomicWriteOptions options = {});

/// Hands the new content to `write` piece by piece, and fails with the first failure of either.
using AtomicFill = std::function<Status(const std::function<Status(std::string_view bytes)>& write)>;
/// The same with the content written by `fill` as it goes (a file too long to hold in memory).
/// A failure of `fill` leaves the file as it was.
Status write_file_atomic_with(const std::filesystem::path& path, const AtomicFill& fill,
                              AtomicWriteOptions options = {});

/// The lock shared by every writer of `path` (keyed by its absolute, normalised form).
std::unique_lock<std::recursive_mutex> lock_document(const std::filesystem::path& path);

/// Test hooks, called with the temporary file's path. Returning false aborts the write there,
/// as a crash would (the temporary file stays behind).
using BeforeRenameHook = bool (*)(const std::filesystem::path& temp_path);
/// After the temporary file is complete and before the rename.
void set_before_rename_hook_for_tests(BeforeRenameHook hook);
/// After the final rights are set and before the first byte of content is written.
void set_before_content_hook_for_tests(BeforeRenameHook hook);

}  // namespace korvane::platform
