#pragma once
/// Masking secrets in free text: a log line, a line a child wrote, a value shown in a report.
///
/// Masked are URL credentials, values of secret query parameters and assignments (also in quoted
/// JSON members), bearer tokens, authorization headers, provider and code-host token prefixes, and
/// the path of webhook addresses; a masked part reads "‹entfernt›". Matching runs in time linear
/// in the text (RE2), so any outside text can be masked; a text without any of the marks these
/// forms need costs one scan. Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

/// "‹entfernt›", what a masked part reads.
inline constexpr const char* kMaskedSecret = "‹entfernt›";

/// Whether a key, parameter or variable of this name holds a secret ("token", "key", "secret",
/// "passw", "pwd", "credential", "webhook", "signature" in any case, or the name "sig").
bool names_secret(std::string_view name);

/// Whether the text holds any mark the masked forms need (":", "=", a token prefix, "bearer");
/// a text without one comes out of the masks unchanged. One scan, nothing allocated.
bool may_hold_secret(std::string_view text);

/// The text with its secrets masked. Reads at most the first 4 MiB (cut at a character, with
/// "…"): the matcher's work stays bounded, far above any secret.
std::string mask_secrets(std::string_view text);

/// A line of outside output (an engine's log, a child's error output), masked more strictly: cut
/// after the first provider key prefix "sk-", then after "Bearer ", then after "ghp_", then after
/// "token=" ("Bearer " and "token=" in any case, so "GBRAIN_TOKEN=" is caught too), each cut
/// followed by "‹entfernt›"; then `mask_secrets`.
std::string mask_output_line(std::string_view line);

/// As `mask_output_line`, with every occurrence of a value in `known` (secrets the program handed
/// the child, whatever form the child prints them in) masked first. Values shorter than four
/// bytes are left alone: they would mask ordinary words.
std::string mask_output_line(std::string_view line, const std::vector<std::string>& known);

}  // namespace korvane
