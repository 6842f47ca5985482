#include "capture/json_lines.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"

namespace korvane::capture {

std::vector<std::string_view> split_json_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::optional<json> parse_json_line(std::string_view line) {
  // Cheap refusals first: most broken lines are blank or torn, and the parser reports those
  // through an exception.
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = line.find_last_not_of(" \t\r\n");
  const char open = line[first];
  const char close = line[last];
  if ((open == '{' && close != '}') || (open == '[' && close != ']')) return std::nullopt;
  auto parsed = utf8::is_valid(line) ? parse_json(line) : parse_json(utf8::decode_lossy(line));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<FileBytes> read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  // Sized by the file's size; grown when the file grew meanwhile.
  struct stat info {};
  std::size_t capacity = 65536;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) capacity = static_cast<std::size_t>(info.st_size) + 1;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(larger.get(), buffer.get(), used);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::read(fd, buffer.get() + used, capacity - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  FileBytes bytes;
  bytes.data_ = std::move(buffer);
  bytes.size_ = used;
  return bytes;
}

}  // namespace korvane::capture
