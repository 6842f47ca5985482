#include "core/task.hpp"

#include "base/log.hpp"

namespace korvane::core {

std::string task_failure_description(std::string_view task, std::string_view message) {
  // A task that fails has a fault: the log keeps it apart from the ordinary failures.
  log_line("task", "ended with an unhandled error", std::string(task) + ": " + std::string(message));
  std::string text = "Task " + std::string(task) + " mit unbehandeltem Fehler beendet";
  if (!message.empty()) text += ": " + std::string(message);
  return text;
}

}  // namespace korvane::core
