/*
 * Computes SHA-256 with libcrypto, looks up pinned digests and words the mismatch error.
 * FileDigest pairs a running Sha256 with the count of bytes it has taken in; catch_up resumes at
 * that count, so the two must move together. sha256_file is one catch_up over a fresh FileDigest.
 * Digests are lower-case hex text, and normalize_sha256 brings foreign ones into that form so that
 * plain string comparison works.
 */
#include "runtime/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "platform/os_error.hpp"

namespace korvane::runtime {
namespace {

constexpr std::size_t kPiece = 1 << 20;

struct PinnedDigest {
  std::string_view asset;
  std::string_view sha256;  ///< empty: no pin yet, the publisher's digest is used
};

// Filled with the publisher's SHA-256 when a release of the program is prepared.
constexpr std::array kPinned = {
    PinnedDigest{"llama-b9949-bin-win-cpu-x64.zip", ""},
    PinnedDigest{"llama-b9949-bin-ubuntu-x64.zip", ""},
    // The legacy Bun is run without any other check of ours: its archive has a pin of its own.
    PinnedDigest{"bun-v1.1.45/bun-linux-x64-baseline.zip", ""},
    PinnedDigest{"bun-v1.1.45/bun-windows-x64.zip", ""},
};

}  // namespace

// libcrypto uses the processor's SHA instructions where there are any: the check keeps pace
// with a fast download.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Impl() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr can destroy Impl only where the type is complete.
Sha256::~Sha256() = default;
// A moved-from Sha256 has no Impl left: it may be assigned to or destroyed, but not updated or
// read.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex() const {
  // Finishing ends the stream: read the digest from a copy.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX_copy_ex(copy, impl_->ctx);
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x3f gives "3" and then "f", so 32 bytes become 64 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

void Sha256::reset() { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }

Status FileDigest::catch_up(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      // Without a file the old bytes are gone, so a later file of the same name is hashed from its
      // first byte.
      reset();
      return {};
    }
    return fail(platform::os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the cause is saved first.
    const int err = errno;
    ::close(fd);
    return fail(platform::os_error_text(err));
  }
  // With 300 bytes hashed and 100 on disk, the hash covers bytes that no longer exist. A rewritten
  // file that is already as long again is not noticed here; whoever rewrites one calls reset.
  if (static_cast<std::uint64_t>(info.st_size) < hashed_) reset();
  std::vector<char> buffer(kPiece);
  off_t offset = static_cast<off_t>(hashed_);
  for (;;) {
    // The descriptor is new on each call, so the read position comes from hashed_.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(platform::os_error_text(err));
    }
    if (got == 0) break;
    sha_.update({buffer.data(), static_cast<std::size_t>(got)});
    offset += got;
    // Counted piece by piece, so a read error midway leaves count and hash in step and the next
    // call can go on.
    hashed_ += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return {};
}

void FileDigest::reset() {
  sha_.reset();
  hashed_ = 0;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::error_code ec;
  // catch_up takes a missing file for an empty one, so existence is checked here; a directory,
  // which sets no error code, is reported as ENOENT.
  if (!std::filesystem::is_regular_file(path, ec)) return fail(platform::os_error_text(ec ? ec.value() : ENOENT));
  FileDigest digest;
  if (auto read = digest.catch_up(path); !read) return Error{read.error()};
  return digest.hex();
}

std::optional<std::string> pinned_sha256(std::string_view asset) {
  for (const auto& pin : kPinned) {
    if (pin.asset == asset && !pin.sha256.empty()) return std::string(pin.sha256);
  }
  return std::nullopt;
}

bool has_pin_slot(std::string_view asset) {
  for (const auto& pin : kPinned) {
    if (pin.asset == asset) return true;
  }
  return false;
}

std::optional<std::string> normalize_sha256(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    // 'C' becomes 'c' before the digit test, which then needs to know only lower case.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

std::string digest_mismatch_text(std::string_view file, std::string_view expected,
                                 std::string_view actual) {
  return "Checksumme stimmt nicht: " + std::string(file) + ": erwartet " + std::string(expected) +
         ", erhalten " + std::string(actual) + ". Download wurde verworfen.";
}

}  // namespace korvane::runtime
