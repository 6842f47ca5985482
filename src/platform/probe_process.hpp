#pragma once
/// Short probe runs of outside programs (a version call, a prefix query): start, capture both
/// output streams, wait. No time limit, no standard input (the null device), the environment and
/// working folder of the program; the child runs through the program's one child-process layer
/// (platform/process), so it has its own process group and is always reaped.
///
/// Callers take a `ProbeRunner`, so tests give a stand-in. Safe from any thread; blocks the caller
/// while the child runs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

struct ProbeOutcome {
  /// Set when the program could not be started: `platform::os_error_text` of the system's error.
  std::optional<std::string> start_error;
  /// The exit code; a child ended by a signal counts as 128 + the signal number.
  int exit_code = -1;
  std::string out;  ///< standard output, raw bytes
  std::string err;  ///< standard error, raw bytes

  bool started() const { return !start_error.has_value(); }
  bool succeeded() const { return started() && exit_code == 0; }
};

/// Runs `program` (a path, or a bare name looked up on PATH) with `args` and waits for it.
using ProbeRunner =
    std::function<ProbeOutcome(const std::string& program, const std::vector<std::string>& args)>;

ProbeOutcome run_probe_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace korvane::platform
