/*
 * Runs one program to its end and flattens the result: a failed spawn fills start_error and
 * returns early, otherwise the exit status becomes a single number beside the captured streams.
 */
#include "platform/probe_process.hpp"

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace korvane::platform {

ProbeOutcome run_probe_process(const std::string& program, const std::vector<std::string>& args) {
  ProbeOutcome outcome;
  Command command;
  command.program = program;
  command.args = args;
  int error_code = 0;
  auto child = spawn(command, error_code);
  if (!child) {
    outcome.start_error = os_error_text(error_code);
    return outcome;
  }
  RunOutput run = child->communicate();
  if (run.status.code) {
    outcome.exit_code = *run.status.code;
  } else if (run.status.signal) {
    // Signal 9 gives 137; with neither code nor signal the default -1 stays, which is no success.
    outcome.exit_code = 128 + *run.status.signal;
  }
  outcome.out = std::move(run.out);
  outcome.err = std::move(run.err);
  return outcome;
}

}  // namespace korvane::platform
