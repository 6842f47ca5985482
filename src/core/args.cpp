/*
 * Turns members of a command's JSON arguments into typed values or into an error worded for the
 * page. The typed readers share one path: find the member, report it missing, check its kind, then
 * check its range where the kind has one. The optional readers first settle absent and null, then
 * hand over to the required reader of the same kind. The reader keeps references to the caller's
 * command name, arguments and repeated keys, so these must outlive it.
 */
#include "core/args.hpp"

#include <limits>

namespace korvane::core {
namespace {

bool is_null_or_missing(const json* value) { return value == nullptr || value->is_null(); }

}  // namespace

// The pointer leads into the caller's arguments and is good only while they live unchanged. A
// member holding null is found, so it is not the same as a missing one.
const json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// Drops the leading key from each path below `key`: the path "settings", "theme" asked for
// "settings" becomes "theme". A path of length one means the argument itself was repeated, which
// is not inside it, and is left out.
std::vector<JsonKeyPath> ArgReader::repeated_keys_in(std::string_view key) const {
  std::vector<JsonKeyPath> inside;
  if (!repeated_) return inside;
  for (const auto& path : *repeated_) {
    if (path.size() > 1 && path.front() == key) inside.emplace_back(path.begin() + 1, path.end());
  }
  return inside;
}

Error ArgReader::error(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + std::string(reason));
}

Error ArgReader::missing(std::string_view key) const {
  return error(key, "command " + std::string(command_) + " missing required key " +
                        std::string(key));
}

// For a value of the wrong kind; a value of the right kind outside its limits goes through
// `out_of_range`, which says "invalid value" instead of "invalid type".
Error ArgReader::mismatch(std::string_view key, const json& found,
                          std::string_view expected) const {
  return error(key, "invalid type: " + describe_json_value(found) + ", expected " +
                        std::string(expected));
}

Error ArgReader::out_of_range(std::string_view key, const json& found,
                              std::string_view expected) const {
  return error(key, "invalid value: " + describe_json_value(found) + ", expected " +
                        std::string(expected));
}

Result<std::string> ArgReader::string(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_string()) return mismatch(key, *value, "a string");
  return value->get<std::string>();
}

// Null and absent both succeed with an empty optional. A present value of the wrong kind is still
// an error, not treated as absent.
Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
  if (is_null_or_missing(find(key))) return std::optional<std::string>();
  auto text = string(key);
  if (!text) return Error{text.error()};
  return std::optional<std::string>(std::move(*text));
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_boolean()) return mismatch(key, *value, "a boolean");
  return value->get<bool>();
}

Result<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
  if (is_null_or_missing(find(key))) return std::optional<bool>();
  auto flag = boolean(key);
  if (!flag) return Error{flag.error()};
  return std::optional<bool>(*flag);
}

Result<std::uint64_t> ArgReader::u64(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  // The JSON parser stores integers without a minus sign as unsigned, so a parsed -1 falls to the
  // next test and is out of range, while 5.0 is a floating number and ends as a mismatch.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return out_of_range(key, *value, "u64");
  return mismatch(key, *value, "u64");
}

Result<std::optional<std::uint64_t>> ArgReader::optional_u64(std::string_view key) const {
  if (is_null_or_missing(find(key))) return std::optional<std::uint64_t>();
  auto number = u64(key);
  if (!number) return Error{number.error()};
  return std::optional<std::uint64_t>(*number);
}

Result<std::int64_t> ArgReader::i64(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_number_integer()) return mismatch(key, *value, "i64");
  // The range check matters although the value is an integer: JSON can hold unsigned numbers above
  // the signed maximum, such as 9223372036854775808, and these must be refused rather than wrap to
  // negative.
  if (auto exact = exact_integer(*value, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max())) {
    return *exact;
  }
  return out_of_range(key, *value, "i64");
}

Result<std::uint32_t> ArgReader::u32(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_number_integer()) return mismatch(key, *value, "u32");
  if (auto exact = exact_integer(*value, 0, std::numeric_limits<std::uint32_t>::max())) {
    // The cast loses nothing, since the bounds were checked first: 4294967295 passes, 4294967296
    // is refused above.
    return static_cast<std::uint32_t>(*exact);
  }
  return out_of_range(key, *value, "u32");
}

Result<std::vector<std::string>> ArgReader::string_list(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_array()) return mismatch(key, *value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value->size());
  // All or nothing: one bad element fails the whole list, and the error describes that element,
  // not the array.
  for (const auto& element : *value) {
    if (!element.is_string()) return mismatch(key, element, "a string");
    out.push_back(element.get<std::string>());
  }
  return out;
}

Result<std::vector<std::uint8_t>> ArgReader::byte_list(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  // The bridge hands a long byte list over already read (platform/bridge_message.hpp).
  if (value->is_binary()) return std::vector<std::uint8_t>(value->get_binary());
  if (!value->is_array()) return mismatch(key, *value, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    // The kind is tested before the range so that the two errors stay apart: "7" as a string is an
    // invalid type, 256 an invalid value.
    if (!element.is_number_integer()) return mismatch(key, element, "u8");
    auto byte = exact_integer(element, 0, 255);
    if (!byte) return out_of_range(key, element, "u8");
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

Result<json> ArgReader::value(std::string_view key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  return *value;
}

}  // namespace korvane::core
