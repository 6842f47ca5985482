/*
 * Cuts a file's text into line views and turns one such line into a JSON value; the views point
 * into the caller's buffer, which must outlive them.
 */
#include "capture/json_lines.hpp"

#include "base/utf8.hpp"

namespace korvane::capture {

std::vector<std::string_view> split_json_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    // `stop > start` keeps the look-back inside this line: for "a\r\n", `stop` goes from 2 to 1
    // and the line is "a", while an empty line has no byte of its own to test.
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::optional<json> parse_json_line(std::string_view line) {
  // Cheap refusals first: most broken lines are blank or torn, and the parser reports those
  // through an exception.
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = line.find_last_not_of(" \t\r\n");
  const char open = line[first];
  const char close = line[last];
  if ((open == '{' && close != '}') || (open == '[' && close != ']')) return std::nullopt;
  auto parsed = utf8::is_valid(line) ? parse_json(line) : parse_json(utf8::decode_lossy(line));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace korvane::capture
