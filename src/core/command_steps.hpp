#pragma once
/// The small forms a command handler is written in, so that it reads as its steps: `KORVANE_TRY`
/// takes a step's value or leaves the handler with the step's error, and `reply` turns the last
/// step's result into the answer. Errors pass unchanged, in the words the step chose.

#include <utility>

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

}  // namespace korvane::core
