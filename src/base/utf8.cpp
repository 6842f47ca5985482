/*
 * Checks, decodes, measures and cuts UTF-8 text. One sequence checker serves validation, lossy
 * decoding and UTF-16 counting, and it is the part that copes with malformed bytes. The character
 * reader, and the trimming and cutting built on it, take their text as valid, so outside bytes
 * have to go through the strict or lossy decoder first. No state is kept between calls.
 */
#include "base/utf8.hpp"

#include <glib.h>

#include <cstdint>
#include <cstring>

#include "base/glib_holders.hpp"

namespace korvane::utf8 {
namespace {

// Length of the valid sequence starting at `pos`, or 0 when it is invalid. On an invalid
// sequence `bad_len` is the length of its maximal subpart (at least 1), which becomes one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad_len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  bad_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte can have a narrower range. It shuts out overlong forms (E0 80, F0 80),
  // surrogates and values above U+10FFFF (F4 90).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return 0;
    const unsigned char b = byte(pos + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Counts the bytes that fitted before a failure. For E2 82 41 the third byte fails with
    // bad_len at 2, so decode_lossy writes one U+FFFD and then reads 41 as "A".
    bad_len = k + 1;
  }
  return need + 1;
}

// Needs valid text and an end above 0. Moves end only when the last character is white space, so
// trim_end can loop on the result.
bool white_at_end(std::string_view text, std::size_t& end) {
  // Step back over one scalar value ending at `end` and test it.
  std::size_t start = end;
  do {
    --start;
  } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
  std::size_t pos = start;
  if (!is_white_space(next_char(text, pos))) return false;
  end = start;
  return true;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = valid_sequence(bytes, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::optional<std::string> decode_strict(std::string_view bytes) {
  if (!is_valid(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = valid_sequence(bytes, pos, bad);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Reads the character at pos and moves pos behind it, without any check: pos must be at the start
// of a character in valid text, or bytes past the end may be read. C3 A9 gives (0x03 << 6) | 0x29
// = U+00E9.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t b0 = b(pos);
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    const char32_t c = ((b0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    pos += 2;
    return c;
  }
  if (b0 < 0xF0) {
    const char32_t c = ((b0 & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    pos += 3;
    return c;
  }
  const char32_t c = ((b0 & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) |
                     ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
  pos += 4;
  return c;
}

// The caller must pass a scalar value up to U+10FFFF and no surrogate, as nothing is checked here.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Reads ahead on a copy, so pos still marks the first character to keep when the loop stops.
    std::size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return std::string(text.substr(pos));
}

std::string trim_end(std::string_view text) {
  std::size_t end = text.size();
  // The condition does the work: each successful call moves end back by one character.
  while (end > 0 && white_at_end(text, end)) {
  }
  return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  // The lower-case form can differ from the input in its number of bytes.
  GText lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return lower ? lower.get() : "";
}

std::optional<std::size_t> utf16_length(std::string_view bytes) {
  std::size_t pos = 0, units = 0, bad_len = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos >= 8) {
      std::uint64_t word;
      // Copying allows any alignment. The mask tests the top bit of each byte alike, so byte order
      // does not matter.
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {  // eight ASCII bytes
        pos += 8, units += 8;
        continue;
      }
    }
    const std::size_t length = valid_sequence(bytes, pos, bad_len);
    if (length == 0) return std::nullopt;
    units += length == 4 ? 2 : 1;  // beyond the BMP a character is a surrogate pair
    pos += length;
  }
  return units;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a character, so valid text needs no decoding: 61 C3 A9
  // gives 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < max_chars) {
    next_char(text, pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte left out; if it continues a character, that character is dropped
  // whole. For 61 C3 A9 and a limit of 2 it is A9, so end goes back to 1 and "a" remains.
  std::size_t end = max_bytes;
  // Back off continuation bytes (10xxxxxx) to the start of the character they belong to.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace korvane::utf8
