#pragma once
/// The blocking part of a command run as a task of its own: a fault in it (an exception it lets
/// out) is the command's error, with the command's own opening and a description that names the
/// task, instead of the bare message the dispatcher would answer. Safe from any thread.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace korvane::core {

/// "Task {task} mit unbehandeltem Fehler beendet: {message}" (without ": " when there is none).
std::string task_failure_description(std::string_view task, std::string_view message);

/// `work()`, a `Result`; when it throws, `opening` and the description of the failure.
template <class Work>
auto run_task(std::string_view task, std::string_view opening, Work&& work) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& e) {
    return fail(std::string(opening) + task_failure_description(task, e.what()));
  } catch (...) {
    return fail(std::string(opening) + task_failure_description(task, ""));
  }
}

/// `work()`; when it throws, `fallback` (commands whose every failure is an empty answer).
template <class T, class Work>
T run_task_or(T fallback, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace korvane::core
