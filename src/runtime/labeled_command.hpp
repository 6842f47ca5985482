#pragma once
/// Provisioning steps run outside programs (installers, npm or Bun, GBrain) one after another;
/// each step carries a short German label, and its failure reaches the user as a text that
/// names the step and says why.
///
/// Blocks the calling thread (a worker) until the child has ended, with no time limit; safe from
/// any thread.

#include <string>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace korvane::runtime {

/// Runs `command` with standard input empty and both outputs captured. Success on exit code 0.
/// A program that cannot start gives "{label}: {system text}"; any other ending gives
/// "{label} fehlgeschlagen: " and the trimmed standard error, or standard output when that is
/// blank, cut to 400 characters.
Status run_labeled_command(platform::Command command, const std::string& label);

}  // namespace korvane::runtime
