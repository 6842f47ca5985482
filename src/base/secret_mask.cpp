#include "base/secret_mask.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <re2/re2.h>
#include <strings.h>

#include "base/utf8.hpp"

namespace korvane {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Masking runs on outside text (a pasted image in a template, a token in a log line): RE2 matches
// in time linear in the text, where a backtracking matcher recurses per character and overflows
// the thread's stack on a long unbroken value. Bytes are matched as Latin-1, one character each,
// so any text can be scanned.
std::unique_ptr<RE2> compile(const char* pattern, bool any_case = false) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!any_case);
  options.set_log_errors(false);
  return std::make_unique<RE2>(pattern, options);
}

using Groups = std::vector<re2::StringPiece>;

// Replaces, in every match of `pattern`, the sub-match `group` by `replacement` when `wanted`
// accepts the match. Each search starts where the last match ended.
std::string replace_group(std::string_view text, const RE2& pattern, int group,
                          std::string_view replacement,
                          const std::function<bool(const Groups&)>& wanted = nullptr) {
  Groups groups(static_cast<std::size_t>(pattern.NumberOfCapturingGroups()) + 1);
  const re2::StringPiece whole_text(text.data(), text.size());
  const auto offset = [&](const re2::StringPiece& piece) {
    return static_cast<std::size_t>(piece.data() - text.data());
  };
  std::string out;
  std::size_t copied = 0, from = 0;
  while (from <= text.size() &&
         pattern.Match(whole_text, from, text.size(), RE2::UNANCHORED, groups.data(),
                       static_cast<int>(groups.size()))) {
    const std::size_t match_end = offset(groups[0]) + groups[0].size();
    const re2::StringPiece& part = groups[static_cast<std::size_t>(group)];
    if (part.data() != nullptr && (!wanted || wanted(groups))) {
      out.append(text.substr(copied, offset(part) - copied));
      out.append(replacement);
      copied = offset(part) + part.size();
    }
    from = match_end > from ? match_end : from + 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string text_of(const re2::StringPiece& piece) { return std::string(piece.data(), piece.size()); }

const RE2& url_credentials() {
  static const auto pattern = compile(R"(([A-Za-z][A-Za-z0-9+.\-]*://)([^\s/?#"'<>]*)@)");
  return *pattern;
}
const RE2& hook_host_url() {
  static const auto pattern =
      compile(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#"'<>]*hook[^\s/?#"'<>]*([/?#][^\s"'<>]*))", true);
  return *pattern;
}
const RE2& hook_path_url() {
  static const auto pattern =
      compile(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#"'<>]+(/[^\s"'<>]*hook[^\s"'<>]*))", true);
  return *pattern;
}
const RE2& assignment() {
  static const auto pattern = compile(R"(([A-Za-z0-9_.\-]+)=([^\s&;"',]+))");
  return *pattern;
}
const RE2& json_member() {
  static const auto pattern = compile(R"lit("([^"\\]*)"\s*:\s*"((?:[^"\\]|\\.)*)")lit");
  return *pattern;
}
const RE2& bearer() {
  static const auto pattern = compile(R"((bearer\s+)([A-Za-z0-9\-._~+/]+=*))", true);
  return *pattern;
}
const RE2& authorization() {
  static const auto pattern = compile(R"((authorization\s*:\s*)(\S.*))", true);
  return *pattern;
}
const RE2& token_prefix() {
  static const auto pattern = compile(R"((^|[^A-Za-z0-9_\-])(sk-|ghp_|github_pat_)([A-Za-z0-9_\-]{6,}))");
  return *pattern;
}

// What the masking reads of one value or line: the matcher's work stays bounded whatever a log
// holds. Far above any secret, so a secret is masked whole.
constexpr std::size_t kMaskInputBytes = 4 * 1024 * 1024;
constexpr const char* kCutMark = "…";

std::string cut_to(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  return utf8::cut_bytes(text, bytes) + kCutMark;
}

std::size_t find_marker(const std::string& line, std::string_view marker, bool any_case) {
  if (!any_case) return line.find(marker);
  return lower(line).find(lower(marker));
}

// Whether `word` stands in [begin, end) with its byte at `offset` on one of the places of that
// byte; compared in any case (a superset of what the patterns take, which decide).
bool word_around_byte(const char* begin, const char* end, std::string_view word, std::size_t offset) {
  const char c = word[offset];
  const auto size = static_cast<std::size_t>(end - begin);
  for (const void* found = std::memchr(begin, c, size); found;) {
    const char* at = static_cast<const char*>(found);
    if (static_cast<std::size_t>(at - begin) >= offset && static_cast<std::size_t>(end - (at - offset)) >= word.size() &&
        strncasecmp(at - offset, word.data(), word.size()) == 0) {
      return true;
    }
    ++at;
    found = at < end ? std::memchr(at, c, static_cast<std::size_t>(end - at)) : nullptr;
  }
  return false;
}

}  // namespace

// ":" for URLs, headers and JSON members, "=" for assignments and "token=". Most lines hold none
// of the marks, and the patterns are not run over them. Each mark is found from one of its bytes
// by the C library's byte search: a relay of a child's output runs this over every line.
bool may_hold_secret(std::string_view text) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (std::memchr(begin, ':', text.size()) || std::memchr(begin, '=', text.size())) return true;
  return word_around_byte(begin, end, "sk-", 2) || word_around_byte(begin, end, "ghp_", 3) ||
         word_around_byte(begin, end, "github_pat_", 6) || word_around_byte(begin, end, "bearer", 0) ||
         word_around_byte(begin, end, "Bearer", 0);
}

bool names_secret(std::string_view name) {
  const std::string key = lower(name);
  for (const char* word : {"token", "key", "secret", "passw", "pwd", "credential", "webhook",
                           "signature"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return key == "sig";
}

std::string mask_secrets(std::string_view input) {
  std::string text = cut_to(input, kMaskInputBytes);
  if (!may_hold_secret(text)) return text;
  text = replace_group(text, url_credentials(), 2, kMaskedSecret,
                       [](const Groups& m) { return !m[2].empty(); });
  text = replace_group(text, hook_host_url(), 1, std::string("/") + kMaskedSecret);
  text = replace_group(text, hook_path_url(), 1, std::string("/") + kMaskedSecret);
  text = replace_group(text, json_member(), 2, kMaskedSecret,
                       [](const Groups& m) { return names_secret(text_of(m[1])); });
  text = replace_group(text, assignment(), 2, kMaskedSecret,
                       [](const Groups& m) { return names_secret(text_of(m[1])); });
  text = replace_group(text, authorization(), 2, kMaskedSecret);
  text = replace_group(text, bearer(), 2, kMaskedSecret);
  text = replace_group(text, token_prefix(), 3, kMaskedSecret);
  return text;
}

std::string mask_output_line(std::string_view input) {
  std::string line = cut_to(input, kMaskInputBytes);
  if (!may_hold_secret(line)) return line;
  const std::pair<std::string_view, bool> markers[] = {
      {"sk-", false}, {"Bearer ", true}, {"ghp_", false}, {"token=", true}};
  for (const auto& [marker, any_case] : markers) {
    const auto pos = find_marker(line, marker, any_case);
    if (pos == std::string::npos) continue;
    line = line.substr(0, pos + marker.size()) + kMaskedSecret;
  }
  return mask_secrets(line);
}

std::string mask_output_line(std::string_view input, const std::vector<std::string>& known) {
  std::string line(input);
  for (const auto& secret : known) {
    if (secret.size() < 4) continue;
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
      line.replace(at, secret.size(), kMaskedSecret);
      at += std::string_view(kMaskedSecret).size();
    }
  }
  return mask_output_line(line);
}

}  // namespace korvane
