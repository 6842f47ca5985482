/*
 * Reads JSON text into a tree whose float-like numbers keep their spelling, and writes such a tree
 * back indented. Reading takes two passes over the same text: a strict parse whose tree is
 * dropped, then a second one that builds the returned tree with number texts in place of floats.
 * The writer recurses through that tree and copies those texts out unchanged.
 */
#include "base/json_number_text.hpp"

#include <type_traits>

namespace korvane {
namespace {

template <class J>
J kept_text(std::string_view text) {
  if constexpr (std::is_same_v<J, json>) {
    return serialized_sorted_json(text);
  } else {
    return serialized_json(text);
  }
}

// The library's tree builder, except that a number it would read as a float keeps its text.
template <class J>
class NumberTextParser : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  explicit NumberTextParser(J& root) : Base(root, true) {}

  // The library also reports integers too large for 64 bits here. For 1.10 the converted 1.1 is
  // ignored and the text "1.10" is stored as a binary value, at the place where the float would
  // have gone.
  bool number_float(typename J::number_float_t, const typename J::string_t& text) {
    auto binary = kept_text<J>(text).get_binary();
    // The base class takes a non-const reference and moves from it, hence the named local copy.
    return Base::binary(binary);
  }
};

template <class J>
Result<J> parse_keeping(std::string_view text) {
  // The strict reader first, for its checks (byte order mark, depth, UTF-8, one value, repeated
  // keys) and its texts; config files are small.
  constexpr JsonParseOptions kStrict{.reject_duplicate_keys = true};
  if constexpr (std::is_same_v<J, json>) {
    if (auto checked = parse_json(text, kStrict); !checked) return Error{checked.error()};
  } else {
    if (auto checked = parse_ordered_json(text, kStrict); !checked) return Error{checked.error()};
  }
  J value;
  NumberTextParser<J> builder(value);
  try {
    if (!J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false)) {
      return fail("syntax error");
    }
  } catch (const typename J::exception& e) {
    // The builder was constructed with exceptions allowed, so the library's parse errors arrive
    // here and become a Result.
    return fail(e.what());
  }
  return value;
}

// The opening bracket goes wherever the caller stands; `indent` is the level of the closing one.
// At level 0, {"a":[1.10]} puts "a" after two spaces, 1.10 after four and the ] after two.
template <class J>
void write_pretty(const J& value, std::size_t indent, std::string& out) {
  if (auto text = serialized_text(value)) {
    out += *text;
    return;
  }
  const auto newline = [&](std::size_t depth) {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      newline(indent + 1);
      // Dumping the key as a JSON string adds its quotes and escapes.
      out += dump_compact(J(it.key()));
      out += ": ";
      write_pretty(it.value(), indent + 1, out);
    }
    newline(indent);
    out.push_back('}');
    return;
  }
  if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      newline(indent + 1);
      write_pretty(element, indent + 1, out);
    }
    newline(indent);
    out.push_back(']');
    return;
  }
  // Scalars end up here, and so do empty containers, which stay on one line as {} or [].
  out += dump_compact(value);
}

}  // namespace

Result<json> parse_json_keeping_number_texts(std::string_view text) { return parse_keeping<json>(text); }

std::string dump_pretty_keeping_number_texts(const json& value) {
  std::string out;
  write_pretty(value, 0, out);
  return out;
}

}  // namespace korvane
