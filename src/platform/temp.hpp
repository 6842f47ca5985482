#pragma once
/// Temporary files in the user's private temporary folder.
///
/// The folder is "korvane-<uid>" in $TMPDIR (when set to an absolute path) or /tmp, mode 0700.
/// It is made when missing and checked on every use without following links: a symlink or a
/// non-folder of ours in its place is removed and the folder made anew, wrong rights on our own
/// folder are put right, and a folder (or anything else) owned by someone else is refused.
/// Files in it are created exclusively (O_EXCL, no following of links, 0600) under a name of the
/// caller's prefix, random letters and the caller's suffix, and are removed when the `TempFile`
/// holding them ends — so a job keeps its `TempFile` until the job itself has ended.
/// Safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::platform {

/// The private temporary folder, made or repaired as above.
Result<std::filesystem::path> private_temp_dir();
/// The same below another base folder (tests).
Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base);

/// A temporary file that is removed when its holder ends. Move-only.
class TempFile {
 public:
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  /// Closes the file and removes it (unless released).
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  /// Appends bytes (while still open).
  Status write(std::string_view bytes);
  /// Closes the descriptor; the file stays until the holder ends.
  Status close();
  /// Gives up ownership: the file stays on disk and the caller removes it.
  std::filesystem::path release();

 private:
  friend Result<TempFile> create_temp_file_in(const std::filesystem::path&, std::string_view,
                                              std::string_view);
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

/// A new, empty, open file `<prefix><random><suffix>` in the private temporary folder.
/// Prefix and suffix must not hold "/" or NUL.
Result<TempFile> create_temp_file(std::string_view prefix, std::string_view suffix);
/// The same in a given folder (which the caller trusts).
Result<TempFile> create_temp_file_in(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix);
/// A file without a name in `folder` (O_TMPFILE, 0600): nothing can open it by a name, and it is
/// gone with its last descriptor, also when the process dies. Move-only; closed when it ends.
class UnnamedFile {
 public:
  UnnamedFile() = default;
  /// A new, empty one; not open (see `open`) where the file system has none or the folder is
  /// missing.
  explicit UnnamedFile(const std::filesystem::path& folder);
  UnnamedFile(UnnamedFile&& other) noexcept;
  UnnamedFile& operator=(UnnamedFile&& other) noexcept;
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;
  ~UnnamedFile();

  bool open() const { return fd_ >= 0; }
  /// All of `bytes` at `offset`; false when they could not be written.
  bool write_at(std::size_t offset, std::string_view bytes) const;
  /// `count` bytes from `offset` into `out`; false when the file is shorter or cannot be read.
  bool read_at(std::size_t offset, std::size_t count, char* out) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// A new temporary file holding `bytes`, already closed.
Result<TempFile> write_temp_file(std::string_view prefix, std::string_view suffix,
                                 std::string_view bytes);

}  // namespace korvane::platform
