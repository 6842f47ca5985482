#pragma once
/// The insights' IPC commands: report delivery records, follow-ups, the digest, reports, the aha
/// offer and the dream cycle.
///
/// Every handler runs to its end on the worker that calls it; the digest commands may wait for
/// an engine run and a webhook post, `run_dream` for GBrain's whole run. No state is kept
/// between calls.

#include "core/dispatcher.hpp"

namespace korvane::insights {

/// Every insights command, for the dispatcher.
const core::CommandTable& insights_commands();

}  // namespace korvane::insights
