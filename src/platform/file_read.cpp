#include "platform/file_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

bool FileRead::missing() const { return !bytes && (error == ENOENT || error == ENOTDIR); }

namespace {

// Opens a regular file for reading without blocking; the descriptor, or -errno.
int open_regular(const std::filesystem::path& path, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -errno;
  int err = 0;
  if (::fstat(fd, &info) != 0) {
    err = errno;
  } else if (S_ISDIR(info.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    err = EINVAL;
  }
  if (err == 0) return fd;
  ::close(fd);
  return -err;
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& path) {
  struct stat info {};
  const int fd = open_regular(path, info);
  if (fd < 0) return {std::nullopt, -fd};
  const auto failed = [fd](int err) {
    ::close(fd);
    return FileRead{std::nullopt, err};
  };
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return failed(errno);
    }
  }
  ::close(fd);
  return {std::move(bytes), 0};
}

FileRead read_last_lines(const std::filesystem::path& path, std::size_t count) {
  struct stat info {};
  const int fd = open_regular(path, info);
  if (fd < 0) return {std::nullopt, -fd};
  constexpr std::size_t kBlock = 64 * 1024;
  const auto end = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t start = end;  // the blocks read so far hold the file from here to its end
  std::vector<std::string> blocks;  // the last one first
  std::size_t keep_from = 0;        // where the kept part begins in the first block
  std::size_t breaks = 0;
  bool found = count == 0;
  while (!found && start > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(start, kBlock));
    std::string block(step, '\0');
    for (std::size_t done = 0; done < step;) {
      const ssize_t n = ::pread(fd, block.data() + done, step - done,
                                static_cast<off_t>(start - step + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;  // the file was cut short meanwhile
        ::close(fd);
        return {std::nullopt, err};
      }
      done += static_cast<std::size_t>(n);
    }
    // The file's last byte, a line end, closes the last line and begins none.
    const std::size_t scan = start == end && block.back() == '\n' ? step - 1 : step;
    start -= step;
    for (std::size_t i = scan; i-- > 0;) {
      if (block[i] == '\n' && ++breaks == count) {
        keep_from = i + 1;
        found = true;
        break;
      }
    }
    blocks.push_back(std::move(block));
  }
  ::close(fd);
  std::string tail;
  if (count == 0) return {std::move(tail), 0};
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    tail.append(*block, block == blocks.rbegin() ? keep_from : 0);
  }
  return {std::move(tail), 0};
}

}  // namespace korvane::platform
