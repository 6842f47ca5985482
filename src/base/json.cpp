#include "base/json.hpp"

#include <set>
#include <vector>

namespace korvane {
namespace {

// Whether brackets outside strings nest deeper than `limit`: one pass over the text, before the
// parser builds anything. Text that is no JSON at all is left for the parser to refuse.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

template <class J>
Result<J> parse_as(std::string_view text, JsonParseOptions options) {
  // The parser would skip a byte-order mark silently; a document that starts with one is not ours.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("byte order mark at the start of the text");
  }
  if (nests_deeper_than(text, options.max_depth)) {
    return fail("nesting deeper than " + std::to_string(options.max_depth) + " levels");
  }
  std::vector<std::set<std::string>> keys_seen;
  bool duplicate = false;
  typename J::parser_callback_t callback = nullptr;
  if (options.reject_duplicate_keys) {
    callback = [&](int, typename J::parse_event_t event, J& parsed) {
      using Event = typename J::parse_event_t;
      if (event == Event::object_start) {
        keys_seen.emplace_back();
      } else if (event == Event::object_end) {
        if (!keys_seen.empty()) keys_seen.pop_back();
      } else if (event == Event::key && !keys_seen.empty()) {
        if (!keys_seen.back().insert(parsed.template get<std::string>()).second) duplicate = true;
      }
      return true;
    };
  }
  try {
    J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
    if (duplicate) return fail("duplicate key in object");
    return value;
  } catch (const typename J::exception& e) {
    std::string what = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix: it says nothing to a user.
    if (auto pos = what.find("] "); what.rfind("[json.exception.", 0) == 0 && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return fail(what);
  }
}

template <class J>
std::optional<std::int64_t> exact_integer_of(const J& value, std::int64_t min, std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const auto v = static_cast<std::int64_t>(u);
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

template <class J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case J::value_t::number_float: {
      std::string text = value.dump();
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case J::value_t::string: return "string " + value.dump(-1, ' ', false, J::error_handler_t::replace);
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<json> parse_json(std::string_view text, JsonParseOptions options) {
  return parse_as<json>(text, options);
}
Result<ordered_json> parse_ordered_json(std::string_view text, JsonParseOptions options) {
  return parse_as<ordered_json>(text, options);
}

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::int64_t> exact_integer(const json& value, std::int64_t min, std::int64_t max) {
  return exact_integer_of(value, min, max);
}
std::optional<std::int64_t> exact_integer(const ordered_json& value, std::int64_t min, std::int64_t max) {
  return exact_integer_of(value, min, max);
}

std::string describe_json_value(const json& value) { return describe(value); }
std::string describe_json_value(const ordered_json& value) { return describe(value); }

}  // namespace korvane
