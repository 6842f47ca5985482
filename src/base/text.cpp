/*
 * Plain passes over text: one cuts it into views without copying, the others build a new string
 * for a file name or a shell word.
 */
#include "base/text.hpp"

#include "base/utf8.hpp"

namespace korvane {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without "\n" loses its "\r" here too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string sanitize_file_name(std::string_view text) {
  // next_char checks nothing and needs valid UTF-8, so decoding comes first.
  const std::string valid = utf8::decode_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = utf8::next_char(valid, pos);
    if (c == 0 || c == U'/' || c == U':') {
      out.push_back('-');
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out.push_back(' ');
    } else {
      utf8::append_char(out, c);
    }
  }
  return out;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace korvane
