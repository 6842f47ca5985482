#include "platform/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"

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
  return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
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
  auto lock = lock_document(path);
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (options.create_parent) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
      std::filesystem::create_directories(folder, ec);
      if (ec) return system_error("create folder", folder, ec.value());
      ::chmod(folder.c_str(), 0700);
    }
  }

  std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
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

  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    written += static_cast<std::size_t>(n);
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
      if (err == EEXIST) return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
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
