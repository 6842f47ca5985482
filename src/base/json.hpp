#pragma once
/// JSON on nlohmann/json, used the same way everywhere.
///
/// `json` keeps object members in ascending byte order of their keys (free-form values: engine
/// output passed through, payloads for the engine); `ordered_json` keeps them in the order they
/// were added (records with declared fields). Nothing here throws: parse errors come back as a
/// Result, and dumping replaces invalid UTF-8 instead of throwing.
///
/// nlohmann's own conversions (`get<T>()`, `from_json`) convert silently (8.5 -> 8, -1 -> huge);
/// read typed values through the getters below, which check kind and range exactly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Declared order would be lost silently: convert explicitly where sorting is meant.
template <>
inline constexpr bool result_converts<json, ordered_json> = false;

/// The deepest nesting of arrays and objects a parse accepts. The parser itself is iterative, but
/// copying, comparing and writing a value recurse once per level: a value nested deeply enough
/// (a few hundred thousand levels fit in half a megabyte) would overflow a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

/// Where a member sits in a JSON value: the keys and array places (in decimal) leading to it.
using JsonKeyPath = std::vector<std::string>;

struct JsonParseOptions {
  /// Refuse an object that writes one key twice (the default keeps the last value).
  bool reject_duplicate_keys = false;
  /// With `reject_duplicate_keys`: the nesting depth from which repeated keys are refused (1 is
  /// the outermost object). A map whose later entry wins over an earlier one, with records
  /// inside it that must not repeat a field, refuses from depth 2.
  std::size_t duplicate_keys_from_depth = 1;
  /// Refuse arrays and objects nested deeper than this.
  std::size_t max_depth = kMaxJsonDepth;
};

/// Parses exactly one JSON value, surrounding white space allowed. A leading byte-order mark,
/// trailing text, invalid UTF-8 and nesting deeper than `max_depth` are refused. The error text
/// is the parser's own description ("nesting deeper than 256 levels" for the depth).
Result<json> parse_json(std::string_view text, JsonParseOptions options = {});
Result<ordered_json> parse_ordered_json(std::string_view text, JsonParseOptions options = {});

/// The depth check of the readers above, for a reader of its own: the error text when brackets
/// outside strings nest deeper than `max_depth`, else nothing.
std::optional<std::string> json_depth_error(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
/// The error a parse gives for nesting deeper than `max_depth`, to tell that refusal from others.
std::string json_depth_error_text(std::size_t max_depth = kMaxJsonDepth);

/// Reads chosen members of a JSON object whose text passes in pieces, as a line too long to keep
/// does: the text values of the outermost object's members named in `wanted`, without holding
/// anything else of it. Nesting is only counted, so any depth costs nothing. Values come out only
/// when the whole text was one object (white space around it allowed); a wanted member whose
/// value is no text, or a text longer than `max_value` bytes, counts as absent. Of a repeated key
/// the last value counts, as for `parse_json`. Bytes that are not UTF-8 are read lossily.
class JsonMemberScanner {
 public:
  explicit JsonMemberScanner(std::vector<std::string> wanted, std::size_t max_value = 64 * 1024);
  void feed(std::string_view piece);
  /// The member's text, once everything fed was one whole object.
  std::optional<std::string> text(std::string_view key) const;

 private:
  enum class State { Start, FirstKey, ExpectKey, Key, KeyEscape, AfterKey, BeforeValue, Text, TextEscape,
                     Nested, NestedText, NestedEscape, Scalar, AfterValue, Done, Broken };
  void step(char c);
  void end_value();

  std::vector<std::string> wanted_;
  std::size_t max_value_;
  State state_ = State::Start;
  std::string key_;        ///< the member being read, raw
  bool collecting_ = false;
  std::string value_;      ///< the wanted text being read, raw with its quotes
  std::size_t depth_ = 0;  ///< inside a nested value
  std::vector<std::pair<std::string, std::optional<std::string>>> found_;
};

/// Compact text (no spaces, no final line break); invalid UTF-8 in strings becomes U+FFFD.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

/// A value that is already compact JSON text (a large answer built from parts kept as text). It
/// travels inside an `ordered_json` unparsed; `dump_compact` gives the text back as it is and the
/// bridge splices it into its answer. `text` must be one valid JSON value.
ordered_json serialized_json(std::string_view text);
/// The text of a value made by `serialized_json`, else none.
std::optional<std::string_view> serialized_text(const ordered_json& value);
/// The same for a `json` value: a record whose declared order must reach the page through a
/// channel of sorted values (the events). `dump_compact` gives the text back as it is.
json serialized_sorted_json(std::string_view text);
std::optional<std::string_view> serialized_text(const json& value);

/// Two-space indented text without a final line break.
std::string dump_pretty(const json& value);
std::string dump_pretty(const ordered_json& value);

/// Exact integer reading: only a number written as an integer (no fraction, no exponent) within
/// [min, max] is accepted. Anything else gives nothing.
std::optional<std::int64_t> exact_integer(const json& value, std::int64_t min, std::int64_t max);
std::optional<std::int64_t> exact_integer(const ordered_json& value, std::int64_t min,
                                          std::int64_t max);

/// The JSON reader's description of a value in an error text: "null", "boolean `true`",
/// "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const json& value);
std::string describe_json_value(const ordered_json& value);

}  // namespace korvane
