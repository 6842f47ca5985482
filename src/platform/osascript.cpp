#include "platform/osascript.hpp"

#include <cerrno>

#include "base/utf8.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {

Result<std::string> run_osascript(Command command, std::chrono::milliseconds limit,
                                  OsascriptExit exit) {
  command.out = Stdio::Pipe;
  command.err = Stdio::Null;
  if (command.program.empty()) return fail("osascript nicht startbar: " + os_error_text(ENOENT));
  const Deadline deadline = Clock::now() + limit;
  int error_code = 0;
  auto child = spawn(command, error_code);
  if (!child) return fail("osascript nicht startbar: " + os_error_text(error_code));
  // Output is drained while the script runs, so a long answer cannot fill the pipe and stall
  // it; at the deadline the group is killed and reaped.
  RunOutput output = child->communicate(std::nullopt, deadline);
  if (output.status.timed_out) return fail(std::string(kOsascriptTimeoutText));
  if (exit == OsascriptExit::MustSucceed && !output.status.success()) {
    return fail(std::string(kOsascriptPermissionText));
  }
  if (!utf8::is_valid(output.out)) return fail("osascript-Ausgabe ist kein gültiges UTF-8");
  return std::move(output.out);
}

}  // namespace korvane::platform
