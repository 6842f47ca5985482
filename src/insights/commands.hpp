#pragma once
/// The insights' IPC commands: report delivery records, follow-ups and the digest.
///
/// Every handler runs to its end on the worker that calls it; the digest commands may wait for
/// an engine run and a webhook post. No state is kept between calls.

#include "app/dispatcher.hpp"

namespace korvane::insights {

/// Every insights command, for the dispatcher.
const app::CommandTable& insights_commands();

}  // namespace korvane::insights
