#pragma once
/// Checked unpacking of downloaded archives (ZIP and the tar forms) with bsdtar.
///
/// The archive goes into a fresh staging folder of the caller's, with owners not restored and
/// absolute or ".." member paths refused (bsdtar's safe defaults, never `-P`). The staging tree is
/// then walked without following links: a link that leads out of it (also through another link),
/// a hard link, a device, a pipe or a socket fails the step and the folder is removed. Only after
/// that may the caller move the files to their place. Blocks the caller; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace korvane::runtime {

struct UnpackFailure {
  enum class Kind {
    StartFailed,  ///< bsdtar could not be started; `detail` is the system's text
    ToolFailed,   ///< bsdtar ended with an exit code other than 0 (a damaged archive, say)
    Unsafe,       ///< the unpacked tree holds a link out, a hard link or a special file
  };
  Kind kind;
  std::string detail;
};

/// Unpacks `archive` into `staging`, an empty folder of the caller's (`make_staging_dir`). On
/// failure the staging folder is gone.
std::optional<UnpackFailure> unpack_archive_checked(const std::filesystem::path& archive,
                                                    const std::filesystem::path& staging);

/// The walk's check alone: none when the tree below `root` is safe, else what is wrong.
std::optional<std::string> unsafe_entry_in(const std::filesystem::path& root);

/// A fresh, empty folder "<prefix>XXXXXX" inside `parent` (0700), made with all missing parents
/// of `parent`.
Result<std::filesystem::path> make_staging_dir(const std::filesystem::path& parent,
                                               const std::string& prefix);

/// Moves every top-level entry of `from` into `into` (made when missing), replacing entries of
/// the same name, then removes `from`.
Status move_entries(const std::filesystem::path& from, const std::filesystem::path& into);

}  // namespace korvane::runtime
