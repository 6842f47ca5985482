#pragma once
/// A child process as a state slot holds it, for the slots whose children the exit stops: the
/// slot owns the child; taking it out moves the ownership to the taker, who then ends it or lets
/// it run. Safe from any thread under the slot's own lock.

#include <memory>

namespace korvane::core {

/// A started child process as the slots hold it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  /// Kills the child and waits for it to end. Never fails.
  virtual void kill_and_wait() = 0;
};
using Child = std::unique_ptr<ChildProcess>;

}  // namespace korvane::core
