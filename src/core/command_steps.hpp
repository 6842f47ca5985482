#pragma once
/// The small forms a command handler is written in, so that it reads as its steps: `KORVANE_TRY`
/// takes a step's value or leaves the handler with the step's error, and `reply` turns the last
/// step's result into the answer. Errors pass unchanged, in the words the step chose.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "core/dispatcher.hpp"

/// `auto name = step;`, the handler returning the step's error when it failed.
#define KORVANE_TRY(name, ...)  \
  auto name = (__VA_ARGS__);    \
  if (!name) return ::korvane::Error { name.error() }

namespace korvane::core {

/// The step's error, else its value as the answer (a text as a JSON string).
template <class T>
CommandResult reply(Result<T> result) {
  if (!result) return Error{result.error()};
  return ordered_json(std::move(result).value());
}

/// The step's error, else `null`.
inline CommandResult reply(const Status& status) {
  if (!status) return Error{status.error()};
  return ordered_json(nullptr);
}

/// Reads each key into its field with `read` (`&ArgReader::string`, …), in the order given: the
/// first that cannot be read is the error, and the fields after it stay as they were.
template <class T>
Status read_fields(const ArgReader& args, Result<T> (ArgReader::*read)(std::string_view) const,
                   std::initializer_list<std::pair<const char*, T*>> fields) {
  for (const auto& [key, field] : fields) {
    KORVANE_TRY(value, (args.*read)(key));
    *field = std::move(*value);
  }
  return {};
}

/// The text arguments `keys`, in the order given; the first that cannot be read is the error.
inline Result<std::vector<std::string>> read_strings(const ArgReader& args,
                                                     std::initializer_list<const char*> keys) {
  std::vector<std::string> values;
  for (const char* key : keys) {
    KORVANE_TRY(value, args.string(key));
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace korvane::core
