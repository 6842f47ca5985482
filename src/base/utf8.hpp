#pragma once
/// UTF-8 text helpers. Characters are Unicode scalar values throughout.
///
/// Outside bytes (child output, files, environment) come in as bytes; these turn them into
/// valid UTF-8, either strictly (refusing any invalid sequence) or lossily (each maximal invalid
/// subpart becomes U+FFFD, as the common decoders do). Every std::string handed to the JSON writer
/// must be valid UTF-8. All functions are pure and thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::utf8 {

bool is_valid(std::string_view bytes);

/// The bytes unchanged when they are valid UTF-8, otherwise nothing.
std::optional<std::string> decode_strict(std::string_view bytes);

/// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

/// True for the characters of Unicode's White_Space property.
bool is_white_space(char32_t c);

/// Valid UTF-8 in, white space (White_Space property) removed at both ends.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);

/// Full Unicode lower-casing of valid UTF-8 text (one character may become several, "İ" gives
/// "i" and a combining dot).
std::string to_lower(std::string_view text);

/// Number of scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

/// The length of `bytes` in UTF-16 code units, as a web page's string counts it; nothing when
/// they are not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view bytes);

/// The first `max_chars` scalar values of valid UTF-8 text (all of it when shorter).
std::string cut_chars(std::string_view text, std::size_t max_chars);

/// The longest start of valid UTF-8 text that fits `max_bytes` and ends at a character boundary.
std::string cut_bytes(std::string_view text, std::size_t max_bytes);

/// Appends the UTF-8 form of a scalar value.
void append_char(std::string& out, char32_t c);

/// Decodes one scalar value of valid UTF-8 at `pos` and advances `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);

}  // namespace korvane::utf8
