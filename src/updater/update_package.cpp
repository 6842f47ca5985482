/*
 * Unpacks a gzip-compressed tar archive below a folder that is already there. `GzipStream` gives
 * the decompressed bytes strictly forwards, so the main loop must take each entry's header,
 * content and padding in full before the next header. Extended headers only fill pending names
 * that the following entry uses up. Paths are cut into parts and opened folder by folder from the
 * destination's descriptor, never through a link; link targets are checked once from their text
 * and again against the disk after the last entry. The first error ends the run and leaves what is
 * already unpacked.
 */
#include "updater/update_package.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "base/glib_holders.hpp"
#include "platform/os_error.hpp"

namespace korvane::updater {
namespace {

constexpr std::size_t kBlock = 512;

Error damaged(const std::string& detail) {
  return fail("the update package is damaged: " + detail);
}
Error refused(const std::string& detail) {
  return fail("the update package cannot be unpacked: " + detail);
}

// The decompressed byte stream of a gzip file.
class GzipStream {
 public:
  Status open(const std::filesystem::path& path) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GErrorHolder error;
    auto raw = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, error.out()));
    if (!raw) return take(error, "cannot be read");
    auto gunzip = GObjectPtr<GZlibDecompressor>::adopt(
        g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
    // The converter stream takes its own references to both objects, so the local holders may let
    // go of theirs.
    stream_.reset(g_converter_input_stream_new(G_INPUT_STREAM(raw.get()), G_CONVERTER(gunzip.get())));
    return {};
  }

  // Reads exactly `size` bytes; `eof` tells a clean end before the first byte.
  Status read(char* out, std::size_t size, bool* eof = nullptr) {
    gsize got = 0;
    GErrorHolder error;
    if (!g_input_stream_read_all(stream_.get(), out, size, &got, nullptr, error.out())) {
      return take(error, "cannot be decompressed");
    }
    // Only a caller that passes `eof` accepts an end here; inside an entry the same end falls
    // through to the error below. A request for 0 bytes passes as complete.
    if (got == 0 && eof != nullptr) {
      *eof = true;
      return {};
    }
    if (got != size) return damaged("it ends in the middle of an entry");
    return {};
  }

  Status skip(std::uint64_t size) {
    std::vector<char> buffer(64 * 1024);
    while (size > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
      if (auto status = read(buffer.data(), step); !status.ok()) return status;
      size -= step;
    }
    return {};
  }

 private:
  static Status take(const GErrorHolder& error, const char* what) {
    std::string detail = std::string("the archive ") + what;
    if (error) detail += " (" + std::string(error.message()) + ")";
    return damaged(detail);
  }
  GObjectPtr<GInputStream> stream_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swapping hands the old descriptor to `other`, whose destructor closes it; in `open_folder`
  // that closes each parent folder once its child is open.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a header number: octal digits with leading spaces and a tail of spaces or NULs, or
// big-endian binary when the top bit is set. "0000644" gives 420; the bytes 80 00 02 00 give 512.
// None is returned for a blank octal field, for other characters or for a value too large for the
// checks below.
std::optional<std::uint64_t> parse_number(const char* field, std::size_t width) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  if (bytes[0] & 0x80) {  // base-256, for sizes beyond what octal digits hold
    std::uint64_t value = bytes[0] & 0x3f;
    for (std::size_t i = 1; i < width; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

std::string field_text(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

bool checksum_ok(const char* header) {
  const auto stored = parse_number(header + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The sum is made with the checksum's own eight bytes taken as spaces, and with unsigned bytes,
  // as a signed `char` would count names beyond ASCII differently.
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ')
                                 : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// A relative path's parts, without "." parts; none for an absolute path or one with "..".
std::optional<std::vector<std::string>> safe_parts(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts and "." drop out: "./a//b/" gives "a" and "b". "./" gives no parts at all, which
  // is fine for the top folder and refused later for a file or link.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// A link target is fine when, read from the link's own folder, it never climbs above the top.
bool link_stays_inside(const std::vector<std::string>& link_parts, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  // The number of folders above the link. For "a/b/l" it starts at 2: "../../x" goes 1, 0, 1 and
  // passes, "../../../x" reaches -1 and is refused. Signed, so that the drop below 0 shows.
  long depth = static_cast<long>(link_parts.size()) - 1;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto end = std::min(target.find('/', start), target.size());
    const std::string part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// The lexical check above holds only while no ".." steps back out of a link: "a/dot" -> "."
// read lexically is one folder deeper than it resolves. So a target that climbs with ".." may
// not pass through another link of the package before it does. Checked once everything is
// unpacked, so that links given later count too.
bool climbs_through_a_link(int root, const std::vector<std::string>& link_parts,
                           const std::string& target) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto end = std::min(target.find('/', start), target.size());
    std::string part = target.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  const auto last_climb = std::find(parts.rbegin(), parts.rend(), "..");
  if (last_climb == parts.rend()) return false;
  // For "x/../y/z" the last ".." is the second part, which gives 2. The parts after it need no
  // look, as nothing climbs back out of them.
  const auto climbs = static_cast<std::size_t>(parts.rend() - last_climb);  // parts up to it

  // `link_parts` must not be empty; the caller has refused entries without a name. These folders
  // were opened without following links, so they need no check themselves.
  std::vector<std::string> here(link_parts.begin(), link_parts.end() - 1);
  for (std::size_t i = 0; i < climbs; ++i) {
    if (parts[i] == "..") {
      if (here.empty()) return true;
      here.pop_back();
      continue;
    }
    here.push_back(parts[i]);
    std::string path;
    for (const auto& part : here) path += (path.empty() ? "" : "/") + part;
    struct stat info {};
    // Looks at the name itself without following it. The folders before it have passed the same
    // check, so only the last part can still be a link.
    if (::fstatat(root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      return true;
    }
  }
  return false;
}

// Opens (making it when missing) each folder of `parts` below `root`, never following a link.
Result<Fd> open_folder(int root, const std::vector<std::string>& parts, std::size_t count) {
  // A duplicate, so `root` stays open for the caller while `current` is replaced and closed on the
  // way; a `count` of 0 returns the duplicate as it is.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return refused(platform::os_error_text(errno));
  for (std::size_t i = 0; i < count; ++i) {
    // A name already there is fine at this point: the open below decides whether it is a real
    // folder, and a link or a file fails there.
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return refused(parts[i] + ": " + platform::os_error_text(errno));
    }
    Fd next(::openat(current.get(), parts[i].c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return refused(parts[i] + " is not a folder of the package");
    current = std::move(next);
  }
  return current;
}

Status write_entry(GzipStream& stream, int folder, const std::string& leaf, std::uint64_t size,
                   mode_t mode, const std::string& name) {
  // `O_EXCL` refuses a name that is already taken, be it by an earlier entry or by something in
  // the destination beforehand, so no file is overwritten.
  Fd file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode));
  if (file.get() < 0) {
    if (errno == EEXIST) return refused(name + " is given twice");
    return refused(name + ": " + platform::os_error_text(errno));
  }
  std::vector<char> buffer(64 * 1024);
  std::uint64_t left = size;
  while (left > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (auto status = stream.read(buffer.data(), step); !status.ok()) return status;
    for (std::size_t done = 0; done < step;) {
      const ssize_t n = ::write(file.get(), buffer.data() + done, step - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return refused(name + ": " + platform::os_error_text(errno));
      done += static_cast<std::size_t>(n);
    }
    left -= step;
  }
  // The mode given at creation is cut by the umask (0755 becomes 0700 under 077); this sets it in
  // full.
  if (::fchmod(file.get(), mode) != 0) return refused(name + ": " + platform::os_error_text(errno));
  if (::fsync(file.get()) != 0) return refused(name + ": " + platform::os_error_text(errno));
  return {};
}

// Reads the "path" and "linkpath" records of a pax extended header.
void read_pax(const std::string& data, std::string& path, std::string& linkpath) {
  // Each record is a length, a space, key=value and a newline, the length counting all of it: "12
  // path=a/b" with its newline is 12 bytes, and the cut takes 8 from position 3. A malformed
  // record ends the reading; values found before it stay.
  std::size_t pos = 0;
  while (pos < data.size()) {
    const auto space = data.find(' ', pos);
    if (space == std::string::npos) return;
    std::size_t length = 0;
    for (std::size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9') return;
      length = length * 10 + static_cast<std::size_t>(data[i] - '0');
    }
    if (length == 0 || pos + length > data.size() || data[pos + length - 1] != '\n') return;
    const std::string record = data.substr(space + 1, pos + length - space - 2);
    const auto equals = record.find('=');
    if (equals != std::string::npos) {
      const auto key = record.substr(0, equals);
      if (key == "path") path = record.substr(equals + 1);
      if (key == "linkpath") linkpath = record.substr(equals + 1);
    }
    pos += length;
  }
}

// Rounds up to whole blocks: 0 stays 0, 1 gives 512, 513 gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// A GNU long name or link is written with its terminating NUL (and may be padded with more);
// only those come off, so that a NUL inside the name stays and is refused.
std::string gnu_long_text(std::string data) {
  while (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

// A name for an error text, its NUL bytes written out.
std::string shown(const std::string& name) {
  std::string text;
  for (const char c : name) {
    if (c == '\0') {
      text += "\\0";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

Status unpack_update_package(const std::filesystem::path& archive,
                             const std::filesystem::path& dest) {
  GzipStream stream;
  if (auto status = stream.open(archive); !status.ok()) return status;
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return refused(platform::os_error_text(errno));

  struct Link {
    std::string name;
    std::vector<std::string> parts;
    std::string target;
  };
  std::vector<Link> links;
  // Declared outside the loop because they carry over from an extended header to the entry after
  // it.
  std::string long_name, long_link, pax_path, pax_link;
  bool ended = false;
  std::size_t entries = 0;
  char header[kBlock];
  while (!ended) {
    bool eof = false;
    if (auto status = stream.read(header, kBlock, &eof); !status.ok()) return status;
    if (eof) return damaged("it has no end marker");
    // Must come before the checksum test: an all-zero block has a blank checksum field and would
    // be reported as damaged.
    if (std::all_of(header, header + kBlock, [](char c) { return c == '\0'; })) {
      ended = true;  // the rest is padding
      break;
    }
    if (!checksum_ok(header)) return damaged("an entry header has a wrong checksum");
    const auto size = parse_number(header + 124, 12);
    if (!size) return damaged("an entry has no valid size");
    const char type = header[156];

    // Headers that describe the next entry.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      // The size comes from the archive, so it is limited to 1 MiB before memory is taken for it.
      if (*size > 1024 * 1024) return damaged("an extended header is too large");
      std::string data(static_cast<std::size_t>(*size), '\0');
      if (auto status = stream.read(data.data(), data.size()); !status.ok()) return status;
      if (auto status = stream.skip(padded(*size) - *size); !status.ok()) return status;
      if (type == 'L') long_name = gnu_long_text(std::move(data));
      if (type == 'K') long_link = gnu_long_text(std::move(data));
      if (type == 'x') read_pax(data, pax_path, pax_link);
      continue;
    }

    std::string name = field_text(header, 100);
    // A long path may be split in the header, with its leading folders in the field at 345:
    // "usr/lib" there and "x.so" in the first field give "usr/lib/x.so".
    if (std::memcmp(header + 257, "ustar", 5) == 0 && header[345] != '\0') {
      name = field_text(header + 345, 155) + "/" + name;
    }
    std::string link = field_text(header + 157, 100);
    // The last one set wins: pax over the GNU long form over the header's own field.
    if (!long_name.empty()) name = long_name;
    if (!pax_path.empty()) name = pax_path;
    if (!long_link.empty()) link = long_link;
    if (!pax_link.empty()) link = pax_link;
    long_name.clear();
    long_link.clear();
    pax_path.clear();
    pax_link.clear();

    // The system calls end a name at its first NUL, so "..\0x" would pass the checks below as
    // a plain part and then be used as "..". Only the long forms can carry one.
    if (name.find('\0') != std::string::npos) {
      return refused(shown(name) + " holds a NUL byte in its name");
    }
    if (link.find('\0') != std::string::npos) {
      return refused(shown(name) + " has a link target holding a NUL byte");
    }

    auto parts = safe_parts(name);
    if (!parts) return refused(name + " points outside the program folder");
    const auto entry_mode = parse_number(header + 100, 8).value_or(0644);
    ++entries;

    if (type == '5') {
      if (auto folder = open_folder(root.get(), *parts, parts->size()); !folder.ok()) {
        return fail(folder.error());
      }
      if (auto status = stream.skip(padded(*size)); !status.ok()) return status;
      continue;
    }
    if (parts->empty()) return refused("an entry has no name");
    // Missing parent folders are made, so an archive need not list them before their files.
    auto folder = open_folder(root.get(), *parts, parts->size() - 1);
    if (!folder.ok()) return fail(folder.error());
    const std::string& leaf = parts->back();

    if (type == '0' || type == '\0' || type == '7') {
      // Keeps only the permission bits of 0755 and makes sure the owner can read and write: 0777
      // becomes 0755, 04755 loses its set-user-id bit, 0444 becomes 0644.
      const mode_t mode = static_cast<mode_t>(entry_mode & 0755) | 0600;
      if (auto status = write_entry(stream, folder->get(), leaf, *size, mode & 0755, name);
          !status.ok()) {
        return status;
      }
      // The content is consumed by now, so only the padding is left: 412 bytes after a file of
      // 100.
      if (auto status = stream.skip(padded(*size) - *size); !status.ok()) return status;
    } else if (type == '2') {
      if (!link_stays_inside(*parts, link)) return refused(name + " links outside the program folder");
      if (::symlinkat(link.c_str(), folder->get(), leaf.c_str()) != 0) {
        if (errno == EEXIST) return refused(name + " is given twice");
        return refused(name + ": " + platform::os_error_text(errno));
      }
      links.push_back({name, *parts, link});
      if (auto status = stream.skip(padded(*size)); !status.ok()) return status;
    } else {
      // Hard links and device entries end here too.
      return refused(name + " is neither a file, a folder nor a link");
    }
  }
  if (entries == 0) return damaged("it is empty");
  for (const auto& link : links) {
    if (climbs_through_a_link(root.get(), link.parts, link.target)) {
      return refused(link.name + " links outside the program folder");
    }
  }
  return {};
}

}  // namespace korvane::updater
