/*
 * Lets concurrent starts share one job's result, and keeps one child process together with its pid
 * file. Both classes guard a single optional under a mutex: the running flight, or the held child.
 */
#include "runtime/server_slot.hpp"

#include "base/log.hpp"

namespace korvane::runtime {

Status SingleFlight::run(const std::function<Status()>& job, const std::string& failure) {
  std::promise<Status> promise;
  std::shared_future<Status> result;
  bool leader = false;
  {
    std::lock_guard guard(lock_);
    if (flight_) {
      result = *flight_;
    } else {
      result = promise.get_future().share();
      flight_ = result;
      leader = true;
    }
  }
  if (!leader) return result.get();
  Status outcome;
  try {
    outcome = job();
  } catch (const std::exception& e) {
    outcome = fail(failure + e.what());
  }
  {
    // Cleared before the result is published, so later callers start a fresh job; those waiting
    // hold their own copy of the future.
    std::lock_guard guard(lock_);
    flight_.reset();
  }
  promise.set_value(outcome);
  return outcome;
}

bool ServerSlot::stop_stale(const platform::ServerIdentity& identity) const {
  return platform::stop_stale_server(pid_file_, identity);
}

int ServerSlot::hold(platform::Child child, const platform::ServerIdentity& identity) {
  const int pid = child.pid();
  // Stopping comes before recording because it removes the pid file and would take the new record
  // with it.
  stop();
  if (auto recorded = platform::record_server_pid(pid_file_, pid, identity); !recorded) {
    log_line("ServerSlot::hold", "the pid file could not be written", recorded.error());
  }
  std::lock_guard guard(lock_);
  if (child_) {  // another start came in between: that one is stopped too
    child_->kill();
    child_->wait();
  }
  child_ = std::move(child);
  return pid;
}

bool ServerSlot::stop() {
  std::lock_guard guard(lock_);
  if (!child_) return false;
  std::optional<platform::Child> child = std::move(child_);
  // A moved-from optional still counts as filled, so it is emptied explicitly.
  child_.reset();
  child->kill();
  child->wait();
  platform::remove_server_pid(pid_file_);
  return true;
}

bool ServerSlot::gone(int pid) {
  std::lock_guard guard(lock_);
  // Comparing pids ends a wait for a replaced child instead of letting it follow the successor.
  if (!child_ || child_->pid() != pid) return true;
  return child_->try_wait().has_value();
}

bool ServerSlot::holds() {
  std::lock_guard guard(lock_);
  return child_.has_value();
}

}  // namespace korvane::runtime
