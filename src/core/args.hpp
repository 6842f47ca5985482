#pragma once
/// Reads the arguments of one IPC command out of its JSON object, by key and kind.
///
/// A key counts as missing when it is absent or when the arguments are not an object. Integers
/// are exact: a number written with a fraction or an exponent (5.0, 1e3) and a string of digits
/// are refused. Every failure carries the dispatcher's text:
///   invalid args `{key}` for command `{name}`: {reason}
/// Safe from any thread; the reader only looks at the value it was given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::core {

class ArgReader {
 public:
  /// `repeated` names the keys that the arguments' text gave twice (the value keeps the last).
  ArgReader(std::string_view command, const json& args, const std::vector<JsonKeyPath>* repeated = nullptr)
      : command_(command), args_(args), repeated_(repeated) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::vector<std::string>> string_list(std::string_view key) const;
  /// Integers 0 to 255, or the byte buffer the bridge read them into.
  Result<std::vector<std::uint8_t>> byte_list(std::string_view key) const;
  /// Any JSON value, unchanged; `null` is accepted as a value.
  Result<json> value(std::string_view key) const;

  /// For kinds read elsewhere (the settings document, the meeting record): the raw value or
  /// nullptr when missing, and the error text for a reason of the caller's own.
  const json* find(std::string_view key) const;
  Error error(std::string_view key, std::string_view reason) const;
  Error missing(std::string_view key) const;
  /// The keys given twice inside the argument `key`, as paths from that argument's value.
  std::vector<JsonKeyPath> repeated_keys_in(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  Error mismatch(std::string_view key, const json& found, std::string_view expected) const;
  Error out_of_range(std::string_view key, const json& found, std::string_view expected) const;

  std::string_view command_;
  const json& args_;
  const std::vector<JsonKeyPath>* repeated_;
};

}  // namespace korvane::core
