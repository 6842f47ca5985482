#pragma once
/// Checking minisign signatures of update packages (Ed25519, through libsodium).
///
/// A public key file is an "untrusted comment:" line and a Base64 line holding "Ed", an 8-byte
/// key id and the 32-byte key; the built-in configuration keeps that whole file Base64-encoded
/// on one line. A signature file has four lines: an untrusted comment, Base64 of the algorithm
/// ("ED": the signature covers the BLAKE2b-512 digest of the file; "Ed": the file itself), the
/// key id and the 64-byte signature, then "trusted comment: " with a text, and Base64 of a global
/// signature over the signature bytes followed by that text. A signature counts only when its key
/// id is the key's, both signatures verify and nothing is malformed. Pure; safe from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

/// Reads a public key given as the key file, as the key file Base64-encoded (the configuration's
/// form), or as the bare Base64 key line.
Result<MinisignKey> parse_minisign_public_key(std::string_view text);

/// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string minisign_key_id_text(const MinisignKey& key);

struct MinisignSignature {
  bool prehashed = false;  ///< "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a signature given as the signature file or as that file Base64-encoded.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

/// Checks `signature_text` over a file's content with `key`, read in pieces for prehashed
/// signatures. Error texts say what failed: the key id, the signature, the trusted comment, or
/// the form.
Status verify_minisign_file(const MinisignKey& key, std::string_view signature_text,
                            const std::filesystem::path& file);

}  // namespace korvane::updater
