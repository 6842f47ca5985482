/*
 * Makes the user's private folder and files in it that go away with the object holding them.
 * create_temp_file and write_temp_file chain the steps: the folder is found and put in order, a
 * file is created relative to an open folder descriptor, and a TempFile takes over its path and
 * descriptor. The two are given up separately, so a file can be closed early and still be removed
 * later. System failures come back as error results made from errno.
 */
#include "platform/temp.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/log.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {
namespace {

constexpr int kAttempts = 8;

// Takes errno by value, since building the message and logging may change errno before the
// returned text is made. The path goes to the log only.
Error system_error(const char* step, const std::filesystem::path& path, int err) {
  log_line("private_temp_dir", step, path.string() + ": " + std::strerror(err));
  return fail(os_error_text(err));
}

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The count must not exceed 32, the size of the byte buffer; the one caller asks for 12. Each byte
// picks a character by its remainder modulo 36, for 26 letters and 10 digits: byte 200 gives 200 %
// 36 = 20, the letter u.
std::string random_letters(std::size_t count) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source: fall back on something that still differs between calls.
      for (; got < count; ++got) bytes[got] = static_cast<unsigned char>(::rand());
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(kAlphabet[bytes[i] % 36]);
  return out;
}

// A slash would let the name leave the folder, and a NUL would cut it short at c_str(), so the
// created file and the stored path would differ.
bool valid_part(std::string_view part) {
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

}  // namespace

// Each pass looks at the entry anew and goes round again after a change. On a first run, pass 1
// finds nothing and makes the folder, and pass 2 checks, opens and returns it.
Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base) {
  Fd base_fd{::open(base.c_str(), O_DIRECTORY | O_CLOEXEC | O_RDONLY)};
  if (base_fd.fd < 0) return system_error("open base folder", base, errno);
  const std::string name = "korvane-" + std::to_string(::geteuid());
  const auto folder = base / name;
  const uid_t me = ::geteuid();

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat info {};
    if (::fstatat(base_fd.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return system_error("inspect folder", folder, errno);
      if (::mkdirat(base_fd.fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return system_error("create folder", folder, errno);
      }
      continue;  // inspect what is there now
    }
    // The owner is checked before the type, so another user's entry is refused and left in place;
    // only an entry of our own reaches the unlink below.
    if (info.st_uid != me) {
      log_line("private_temp_dir", "refused: owned by another user", folder.string());
      return fail(os_error_text(EACCES));
    }
    if (!S_ISDIR(info.st_mode)) {
      // A link or file of ours in the folder's place: removing a link never touches its target.
      if (::unlinkat(base_fd.fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return system_error("remove stray entry", folder, errno);
      }
      continue;
    }
    Fd dir{::openat(base_fd.fd, name.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_RDONLY)};
    if (dir.fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;  // swapped meanwhile
      return system_error("open folder", folder, errno);
    }
    // The entry may have been replaced between the look by name and the open, so owner and type
    // are checked again on the descriptor, which stays bound to one folder from here on.
    if (::fstat(dir.fd, &info) != 0) return system_error("inspect folder", folder, errno);
    if (info.st_uid != me || !S_ISDIR(info.st_mode)) {
      log_line("private_temp_dir", "refused: owned by another user", folder.string());
      return fail(os_error_text(EACCES));
    }
    if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.fd, 0700) != 0) {
      return system_error("set rights", folder, errno);
    }
    return folder;
  }
  log_line("private_temp_dir", "gave up: the folder keeps changing", folder.string());
  return fail(os_error_text(EAGAIN));
}

Result<std::filesystem::path> private_temp_dir() {
  std::filesystem::path base = "/tmp";
  if (auto value = env_nonempty("TMPDIR"); value && std::filesystem::path(*value).is_absolute()) {
    base = *value;
  }
  return private_temp_dir_in(base);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

// Runs at destruction and before a move assignment. A closed file has fd_ at -1 but keeps its path
// and is still unlinked; a released or moved-from one has neither, so nothing happens.
void TempFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status TempFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status TempFile::close() {
  if (fd_ < 0) return {};
  // fd_ is reset before the result is known, because Linux frees the descriptor even when close
  // reports an error, and a second close could hit one that another thread has just opened.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(os_error_text(errno));
  return {};
}

std::filesystem::path TempFile::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  return std::exchange(path_, {});
}

Result<TempFile> create_temp_file_in(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix) {
  if (!valid_part(prefix) || !valid_part(suffix)) return fail(os_error_text(EINVAL));
  Fd dir{::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC | O_RDONLY)};
  if (dir.fd < 0) return system_error("open folder", folder, errno);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = std::string(prefix) + random_letters(12) + std::string(suffix);
    const int fd = ::openat(dir.fd, name.c_str(),
                            O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_RDWR, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return system_error("create temporary file", folder / name, errno);
    }
    ::fchmod(fd, 0600);  // whatever the umask left
    return TempFile(folder / name, fd);
  }
  return system_error("create temporary file", folder, EEXIST);
}

UnnamedFile::UnnamedFile(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnnamedFile::~UnnamedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool UnnamedFile::write_at(std::size_t offset, std::string_view bytes) const {
  if (fd_ < 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool UnnamedFile::read_at(std::size_t offset, std::size_t count, char* out) const {
  if (fd_ < 0) return false;
  for (std::size_t got = 0; got < count;) {
    const ssize_t n = ::pread(fd_, out + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 is the end of the file: with 10 bytes in it, asking for 4 from offset 8 yields
    // 2, then 0, and the call fails with those 2 already in out.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Result<TempFile> create_temp_file(std::string_view prefix, std::string_view suffix) {
  auto folder = private_temp_dir();
  if (!folder) return Error{folder.error()};
  return create_temp_file_in(*folder, prefix, suffix);
}

Result<TempFile> write_temp_file(std::string_view prefix, std::string_view suffix,
                                 std::string_view bytes) {
  auto file = create_temp_file(prefix, suffix);
  if (!file) return file;
  // An early return destroys the holder, which removes the half-written file from disk.
  if (auto written = file->write(bytes); !written) return Error{written.error()};
  if (auto closed = file->close(); !closed) return Error{closed.error()};
  return file;
}

}  // namespace korvane::platform
