/*
 * Runs bsdtar on an archive and then judges the unpacked tree by what is on disk. A caller makes a
 * folder with `make_staging_dir`, has `unpack_archive_checked` fill it and put it through
 * `unsafe_entry_in`, and may then empty it with `move_entries`. When unpacking or the check fails,
 * the staging folder is removed here; after success it is the caller's to move from and remove.
 */
#include "runtime/archive.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/log.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/tools.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, not characters: with root "/tmp/s", "/tmp/s/a" and "/tmp/s"
// itself are inside, while "/tmp/s2" is not, though it starts with the same text. Both paths must
// already be resolved, since ".." is not interpreted here.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> unsafe_entry_in(const fs::path& root) {
  std::error_code ec;
  // Link targets are resolved to canonical paths below, so the root must be canonical too; if a
  // parent of it were a link, good links would seem to lead out.
  const auto real_root = fs::canonical(root, ec);
  if (ec) return "the folder cannot be read: " + platform::os_error_text(ec);
  fs::recursive_directory_iterator it(real_root, fs::directory_options::none, ec);
  if (ec) return "the folder cannot be read: " + platform::os_error_text(ec);
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return "the folder cannot be read: " + platform::os_error_text(ec);
    const auto& path = it->path();
    struct stat info {};
    // `lstat` describes the link itself; `stat` would follow it, and the link branch would not be
    // reached.
    if (::lstat(path.c_str(), &info) != 0) return path.string() + ": " + platform::os_error_text(errno);
    if (S_ISLNK(info.st_mode)) {
      const auto target = fs::read_symlink(path, ec);
      if (ec || target.is_absolute()) return path.string() + ": a link leading out";
      // Resolved as the system would, through any other link on the way.
      const auto resolved = fs::weakly_canonical(path.parent_path() / target, ec);
      if (ec || !inside(resolved, real_root)) return path.string() + ": a link leading out";
    } else if (S_ISREG(info.st_mode)) {
      // Only regular files are asked: a directory normally has a link count above 1.
      if (info.st_nlink > 1) return path.string() + ": a hard link";
    } else if (!S_ISDIR(info.st_mode)) {
      return path.string() + ": a special file";
    }
  }
  return std::nullopt;
}

std::optional<UnpackFailure> unpack_archive_checked(const fs::path& archive, const fs::path& staging) {
  platform::Command command;
  auto bsdtar = platform::find_tool(platform::Tool::Bsdtar);
  command.program = bsdtar ? bsdtar->string() : std::string();
  command.args = {"-x", "--no-same-owner", "-f", archive.string(), "-C", staging.string()};
  command.out = platform::Stdio::Null;
  int start_error = 0;
  auto child = platform::spawn(command, start_error);
  if (!child.ok()) {
    (void)platform::remove_tree(staging);
    // A start error of 0 means the system gave no code, so the text comes from `spawn`'s own
    // result.
    return UnpackFailure{UnpackFailure::Kind::StartFailed,
                         start_error != 0 ? platform::os_error_text(start_error) : child.error()};
  }
  const auto ran = child->communicate();
  if (!ran.status.success()) {
    log_line("unpack_archive_checked", "bsdtar failed", ran.status.describe() + ": " + ran.err);
    (void)platform::remove_tree(staging);
    return UnpackFailure{UnpackFailure::Kind::ToolFailed, ran.err};
  }
  if (auto unsafe = unsafe_entry_in(staging)) {
    log_line("unpack_archive_checked", "archive refused", *unsafe);
    (void)platform::remove_tree(staging);
    return UnpackFailure{UnpackFailure::Kind::Unsafe, *unsafe};
  }
  return std::nullopt;
}

Result<fs::path> make_staging_dir(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(platform::os_error_text(ec));
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // `mkdtemp` writes the chosen name over the six X in `pattern`, which is why the string is
  // mutable and is returned afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::os_error_text(errno));
  return fs::path(pattern);
}

Status move_entries(const fs::path& from, const fs::path& into) {
  std::error_code ec;
  fs::create_directories(into, ec);
  if (ec) return fail(platform::os_error_text(ec));
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    // An old entry is removed first because a rename cannot replace a folder that has content. The
    // rename also needs `from` and `into` on one file system.
    const auto destination = into / entry.path().filename();
    (void)platform::remove_tree(destination);
    fs::rename(entry.path(), destination, ec);
    if (ec) return fail(platform::os_error_text(ec));
  }
  // If `from` cannot be opened, the loop has no rounds and `ec` stays set; returning here keeps
  // `from` from being removed.
  if (ec) return fail(platform::os_error_text(ec));
  (void)platform::remove_tree(from);
  return {};
}

}  // namespace korvane::runtime
