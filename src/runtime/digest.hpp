#pragma once
/// SHA-256 checks of downloaded files.
///
/// `FileDigest` hashes a file while another process writes it: each `catch_up` reads only the
/// bytes added since the last one, in fixed-size pieces, so memory stays constant whatever the
/// file's size and the digest is ready soon after the last byte lands. The pinned digests live in
/// one table (`pinned_sha256`); a file without a pin is checked against its publisher's digest.
/// A `FileDigest` belongs to one thread; the free functions are safe from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::runtime {

/// SHA-256 over a stream of bytes. Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  /// Lower-case hex of the bytes so far (the stream can go on).
  std::string hex() const;
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The digest of a growing file, read piece by piece from where the last read stopped.
class FileDigest {
 public:
  /// Reads the bytes added since the last call. A file that became shorter than what was hashed
  /// (it was written anew) is hashed again from its start. A missing file counts as empty.
  Status catch_up(const std::filesystem::path& path);
  /// Forgets everything hashed so far.
  void reset();
  std::uint64_t hashed() const { return hashed_; }
  std::string hex() const { return sha_.hex(); }

 private:
  Sha256 sha_;
  std::uint64_t hashed_ = 0;
};

/// The SHA-256 of a whole file, read in pieces.
Result<std::string> sha256_file(const std::filesystem::path& path);

/// The digest pinned for a published file (by its file name on the server), when one is.
std::optional<std::string> pinned_sha256(std::string_view asset);

/// Whether the table keeps a slot for the file, filled or not yet.
bool has_pin_slot(std::string_view asset);

/// Whether the text is 64 hex digits; the lower-cased form when it is.
std::optional<std::string> normalize_sha256(std::string_view text);

/// "Checksumme stimmt nicht: {file}: erwartet {expected}, erhalten {actual}. Download wurde verworfen."
std::string digest_mismatch_text(std::string_view file, std::string_view expected,
                                 std::string_view actual);

}  // namespace korvane::runtime
