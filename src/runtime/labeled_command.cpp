/*
 * Runs one child process to its end and turns its outcome into a Status whose error text starts
 * with the step's label.
 */
#include "runtime/labeled_command.hpp"

#include "base/utf8.hpp"
#include "platform/os_error.hpp"

namespace korvane::runtime {

Status run_labeled_command(platform::Command command, const std::string& label) {
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  int error_code = 0;
  auto child = platform::spawn(command, error_code);
  if (!child) {
    // The code stays 0 when the failure did not come with a system error; the text from spawn is
    // then the only explanation.
    const std::string text = error_code != 0 ? platform::os_error_text(error_code) : child.error();
    return fail(label + ": " + text);
  }
  const platform::RunOutput run = child->communicate();
  if (run.status.success()) return {};
  std::string detail = utf8::trim(utf8::decode_lossy(run.err));
  if (detail.empty()) detail = utf8::trim(utf8::decode_lossy(run.out));
  return fail(label + " fehlgeschlagen: " + utf8::cut_chars(detail, 400));
}

}  // namespace korvane::runtime
