#include "platform/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {
namespace {

std::atomic<BeforeRenameHook> g_before_rename{nullptr};
std::atomic<BeforeRenameHook> g_before_content{nullptr};

std::string key_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

Error system_error(const char* step, const std::filesystem::path& path, int err) {
  log_line("write_file_atomic", step, path.string() + ": " + std::strerror(err));
  return fail(os_error_text(err));
}

// Puts the finished temporary file in place without replacing anything: a hard link fails when
// the name exists; where links are not supported, a rename that refuses to replace.
int place_exclusively(const std::string& temp, const std::filesystem::path& path) {
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// Links a chain may hold before the save gives up, as the system's own lookup does.
constexpr int kMaxLinkHops = 40;
// A temporary file this old is left over from a save that was killed.
constexpr auto kStaleTempAge = std::chrono::minutes(1);
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;  // the XXXXXX of mkostemp

// The start of the names of a file's temporary siblings: "." + name + ".tmp-", the name cut
// (at a character boundary) so that the whole temporary name fits where the file's name fits.
std::string temp_prefix(const std::filesystem::path& path) {
  constexpr std::size_t kMaxName = 255;
  constexpr std::size_t kExtra = 1 + kTempInfix.size() + kTempRandomChars;
  std::string name = path.filename().string();
  if (name.size() + kExtra > kMaxName) {
    std::size_t end = kMaxName - kExtra;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return "." + name + std::string(kTempInfix);
}

// The file a save replaces: `path` itself, or the end of its chain of links, so that a link
// (a settings file kept in a dotfiles folder) stays a link. A link that leads nowhere names the
// file the save creates.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      // Nothing there, or no folder on the way: making the folder fails with a text that says so.
      if (errno == ENOENT || errno == ENOTDIR) return current;
      return system_error("look up", current, errno);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) return system_error("read link", current, ec.value());
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return system_error("follow links", path, ELOOP);
}

constexpr mode_t kUsualFolderRights = 0777;  // narrowed by the umask

// Makes the missing `folder` with its missing ancestors; the folder itself gets `mode`, the
// ancestors the usual rights. A link on the way stays a link: where it leads nowhere yet (a
// dotfiles checkout not made), the folder it names is made. When that fails, the text names the
// missing folder and the link that asks for it (`named` tells that a text already does).
Status make_folder(const std::filesystem::path& folder, mode_t mode, int hops, bool& named) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return system_error("create folder", folder, ENOTDIR);
  }
  if (errno != ENOENT && errno != ENOTDIR) return system_error("look up", folder, errno);
  if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (hops >= kMaxLinkHops) return system_error("follow links", folder, ELOOP);
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(folder, ec);
    if (ec) return system_error("read link", folder, ec.value());
    const auto target = next.is_absolute() ? next : folder.parent_path() / next;
    auto made = make_folder(target, mode, hops + 1, named);
    if (made.ok() || named) return made;
    named = true;
    return fail("Der Ordner „" + target.lexically_normal().string() + "“, auf den „" +
                folder.string() + "“ verweist, fehlt und kann nicht angelegt werden: " +
                made.error());
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = make_folder(parent, kUsualFolderRights, hops, named); !made.ok()) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0) {
    if (errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return system_error("create folder", folder, errno);
  }
  if (mode != kUsualFolderRights) ::chmod(folder.c_str(), mode);  // not narrowed by the umask
  return {};
}

// Removes what saves of `path` that were killed half-way left behind: its temporary siblings of
// ours, older than a minute (a younger one may belong to a save running in another process).
void remove_stale_temporaries(const std::filesystem::path& path) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string prefix = temp_prefix(path);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + kTempRandomChars || name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (now - modified < kStaleTempAge) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
      log_line("write_file_atomic", "removed a stale temporary file", (folder / name).string());
    }
  }
  ::closedir(dir);
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_document(const std::filesystem::path& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> table;
  std::recursive_mutex* mutex;
  {
    std::lock_guard guard(table_mutex);
    auto& slot = table[key_of(path)];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    mutex = slot.get();
  }
  return std::unique_lock(*mutex);
}

void set_before_rename_hook_for_tests(BeforeRenameHook hook) { g_before_rename = hook; }
void set_before_content_hook_for_tests(BeforeRenameHook hook) { g_before_content = hook; }

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         AtomicWriteOptions options) {
  return write_file_atomic_with(path, [bytes](const auto& write) { return write(bytes); }, options);
}

Status write_file_atomic_with(const std::filesystem::path& given, const AtomicFill& fill,
                              AtomicWriteOptions options) {
  auto lock = lock_document(given);
  // A file made only where nothing is takes the name itself: a link there counts as taken.
  auto resolved = options.replace_existing ? resolve_links(given) : Result<std::filesystem::path>(given);
  if (!resolved) return Error{resolved.error()};
  // The temporary file goes beside the file it replaces, on its file system: a rename across a
  // link would put a plain file in the link's place.
  const std::filesystem::path& path = *resolved;
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (options.create_parent && path == given) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
      bool named = false;
      if (auto made = make_folder(folder, 0700, 0, named); !made.ok()) return made;
    }
  }

  remove_stale_temporaries(path);
  std::string temp = (folder / (temp_prefix(path) + std::string(kTempRandomChars, 'X'))).string();
  // mkostemp creates the file exclusively with 0600; the final rights follow before any content.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return system_error("create temporary file", temp, errno);
  const auto abandon = [&](const char* step, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return system_error(step, temp, err);
  };
  if (::fchmod(fd, options.mode) != 0) return abandon("set rights", errno);
  if (auto hook = g_before_content.load(); hook && !hook(temp)) {
    ::close(fd);
    return fail("write interrupted before content");
  }

  const auto write = [&](std::string_view bytes) -> Status {
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error("write", temp, errno);
      }
      written += static_cast<std::size_t>(n);
    }
    return {};
  };
  if (auto filled = fill(write); !filled) {
    ::close(fd);
    ::unlink(temp.c_str());
    return filled;
  }
  if (::fsync(fd) != 0) return abandon("flush", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return system_error("close", temp, err);
  }

  if (auto hook = g_before_rename.load(); hook && !hook(temp)) {
    return fail("write interrupted before rename");
  }
  if (!options.replace_existing) {
    if (const int err = place_exclusively(temp, path); err != 0) {
      ::unlink(temp.c_str());
      if (err == EEXIST) return fail(os_error_text(err));
      return system_error("create", path, err);
    }
    return {};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return system_error("rename", path, err);
  }
  return {};
}

}  // namespace korvane::platform
