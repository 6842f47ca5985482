#include "platform/child_guard.hpp"

#include <mutex>
#include <string>

#include "base/log.hpp"
#include "platform/process.hpp"
#include "platform/run_tree.hpp"

namespace korvane::platform {

std::filesystem::path guard_program_beside(const std::filesystem::path& program) {
  return program.parent_path() / kGuardProgramName;
}

bool start_child_guard(const std::filesystem::path& guard) {
  static std::mutex mutex;
  static bool started = false;
  const std::lock_guard lock(mutex);
  if (started) return true;
  const auto failed = [](const std::string& why) {
    log_line("start_child_guard", "no guard: children outlive a killed program", why);
    return false;
  };
  // A bare name would be looked for on PATH and could start some other program.
  if (guard.empty() || guard.is_relative()) {
    return failed("the guard's file is not known: \"" + guard.string() + "\"");
  }
  Command command;
  command.program = guard.string();
  command.args = {run_mark_prefix()};
  command.in = Stdio::Pipe;
  command.out = Stdio::Null;
  command.err = Stdio::Inherit;
  auto child = spawn(command);
  if (!child) return failed(guard.string() + ": " + child.error());
  // Held for the program's whole life and never written: its end is the guard's signal. The
  // guard is never reaped; it ends after the program.
  new Child(std::move(*child));
  started = true;
  return true;
}

}  // namespace korvane::platform
