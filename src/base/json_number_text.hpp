#pragma once
/// Other programs' JSON documents rewritten without changing what the program does not own.
///
/// The parser keeps every number that a float would change (a fraction, an exponent, an integer
/// beyond 64 bits: "1.10", "1e2", a 23-digit id) as the text it was written in, held as a value
/// made by `serialized_json`; integers within 64 bits are read as usual and write back alike. The
/// writer gives such a text back as it is. The rules of `parse_json` apply (one value, no byte
/// order mark, valid UTF-8, `max_depth`), and a key repeated in any object is refused.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane {

/// Members in ascending order of their keys.
Result<json> parse_json_keeping_number_texts(std::string_view text);

/// Two-space indented text, as `dump_pretty` writes it, with kept number texts as they were.
std::string dump_pretty_keeping_number_texts(const json& value);

}  // namespace korvane
