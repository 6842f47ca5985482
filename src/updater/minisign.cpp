/*
 * Checks an update package against a minisign public key. Key and signature texts are first
 * unwrapped from an outer Base64 layer where there is one, then cut into fixed-size fields; a
 * piece of the wrong length ends the parse with an error. `verify_minisign_file` then takes the
 * signed message, either the file's bytes or their digest, and both ways end in
 * `check_signatures`, which checks the key id, the package signature and the trusted comment in
 * that order.
 */
#include "updater/minisign.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <sodium.h>

#include "base/text.hpp"
#include "platform/file_read.hpp"

namespace korvane::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix: the global signature covers the text after it, so a
// prefix without the space would leave one in the comment and the check would fail.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // `sodium_init` gives 0 the first time, 1 when already started and -1 on failure. The static
  // keeps that one answer, failure included, for the whole run.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  text = trim_ascii(text);
  // Room for the largest result: 56 characters get 45 bytes, enough for the 42 of a key line.
  // `length` later cuts it to the real size.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With `end` passed in, libsodium may stop at a foreign character and still succeed, so the
  // comparison with the text's end is what refuses trailing text.
  if (::sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A key or signature file handed over in its Base64 form becomes the file's own text.
std::optional<std::string> unwrap_base64_file(std::string_view text) {
  auto decoded = base64_decode(text);
  if (decoded && starts_with(*decoded, kUntrusted)) return decoded;
  return std::nullopt;
}

Result<MinisignKey> key_from_line(std::string_view line) {
  auto bytes = base64_decode(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the offsets 2 and 10 below rely
  // on.
  if (!bytes || bytes->size() != 42) return fail("the public key is not a minisign key");
  if (bytes->substr(0, 2) != "Ed") return fail("the public key has an unsupported algorithm");
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

Status check_signatures(const MinisignKey& key, const MinisignSignature& signature,
                        const unsigned char* signed_bytes, std::size_t signed_length) {
  // Compared first so that a package signed with another key gets an error naming both ids instead
  // of a plain mismatch.
  if (signature.key_id != key.key_id) {
    MinisignKey signer;
    signer.key_id = signature.key_id;
    return fail("the signature was made with another key (key id " +
                minisign_key_id_text(signer) + ", expected " + minisign_key_id_text(key) + ")");
  }
  if (::crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_length,
                                    key.public_key.data()) != 0) {
    return fail("the signature does not match the package");
  }
  // The second signature covers the 64 signature bytes joined with the comment, which ties the
  // comment to this very signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (::crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.public_key.data()) != 0) {
    return fail("the trusted comment of the signature does not verify");
  }
  return {};
}

}  // namespace

Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library could not start");
  const auto trimmed = trim_ascii(text);
  if (!starts_with(trimmed, kUntrusted)) {
    // The unwrapped text starts with the untrusted comment, so this call goes one level deep at
    // most.
    if (auto file = unwrap_base64_file(trimmed)) return parse_minisign_public_key(*file);
    return key_from_line(trimmed);
  }
  const auto lines = split_lines(trimmed);
  if (lines.size() != 2) return fail("the public key is not a minisign key");
  return key_from_line(lines[1]);
}

std::string minisign_key_id_text(const MinisignKey& key) {
  std::string text;
  char digits[3];
  // Runs from the last byte to the first, as the id is stored low byte first: bytes 01 02 to 08
  // print as 0807060504030201.
  for (std::size_t i = key.key_id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", key.key_id[i]);
    text += digits;
  }
  return text;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library could not start");
  const auto trimmed = trim_ascii(text);
  if (!starts_with(trimmed, kUntrusted)) {
    if (auto file = unwrap_base64_file(trimmed)) return parse_minisign_signature(*file);
    return fail("the signature is not a minisign signature");
  }
  const auto lines = split_lines(trimmed);
  if (lines.size() != 4 || !starts_with(lines[2], kTrusted)) {
    return fail("the signature is not a minisign signature");
  }
  auto main = base64_decode(lines[1]);
  if (!main || main->size() != 74) return fail("the signature is not a minisign signature");
  MinisignSignature signature;
  const auto algorithm = main->substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("the signature has an unsupported algorithm");
  }
  std::memcpy(signature.key_id.data(), main->data() + 2, 8);
  std::memcpy(signature.signature.data(), main->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the signature is not a minisign signature");
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Status verify_minisign_file(const MinisignKey& key, std::string_view signature_text,
                            const std::filesystem::path& file) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature.ok()) return fail(signature.error());
  if (!signature->prehashed) {
    // The signature covers the file itself here, so the whole of it has to be in memory at once.
    const auto read = platform::read_whole_file(file);
    if (!read.bytes) return fail("the package could not be read");
    const std::string& bytes = *read.bytes;
    return check_signatures(key, *signature, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the package could not be read");
  crypto_generichash_state state;
  ::crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the fail state, yet its bytes still belong to
  // the digest, so `gcount` decides and not the state.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      ::crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(got));
    }
  }
  // Reaching the end sets the end and fail bits too; only `bad` marks a real read error.
  if (in.bad()) return fail("the package could not be read");
  unsigned char digest[crypto_generichash_BYTES_MAX];
  ::crypto_generichash_final(&state, digest, sizeof digest);
  return check_signatures(key, *signature, digest, sizeof digest);
}

}  // namespace korvane::updater
