#include "platform/file_read.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

bool FileRead::missing() const { return !bytes && (error == ENOENT || error == ENOTDIR); }

FileRead read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return {std::nullopt, err};
    }
  }
  ::close(fd);
  return {std::move(bytes), 0};
}

}  // namespace korvane::platform
