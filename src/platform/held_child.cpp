/*
 * Guards a single slot for a child process, and lets concurrent start requests share one run of a
 * job. The child, its read stop and its optional pid record change together under one lock, and a
 * read stop exists exactly while a child is held. The child is shared by pointer, so a waiter can
 * block on it outside the lock while another thread empties the slot.
 */
#include "platform/held_child.hpp"

#include <cassert>

#include "base/log.hpp"

namespace korvane::platform {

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
  // Followers block on the shared future with the lock released. A job must not call `run` on the
  // same object, as it would wait for its own result.
  if (!leader) return result.get();
  Status outcome;
  try {
    outcome = job();
  } catch (const std::exception& e) {
    outcome = fail(failure + e.what());
  }
  {
    std::lock_guard guard(lock_);
    // Cleared before the result is published: a caller arriving from here on starts a new job,
    // while earlier ones hold their own copy of the future.
    flight_.reset();
  }
  promise.set_value(outcome);
  return outcome;
}

Result<std::shared_ptr<ReadStop>> HeldChild::start_alone(
    const std::function<Result<Child>()>& spawn, const std::string& busy) {
  // Held until the child is in the slot, so two starts can never both run one.
  std::lock_guard guard(lock_);
  if (child_) return Error{busy};
  // `spawn` runs under the lock, which is not recursive, so it must not call back into this
  // object.
  auto child = spawn();
  if (!child) return Error{child.error()};
  assert(child->tracked());
  child_ = std::make_shared<Child>(std::move(*child));
  read_stop_ = std::make_shared<ReadStop>();
  record_.reset();
  return read_stop_;
}

int HeldChild::hold(Child child, std::optional<ServerRecord> record) {
  // Only a tracked child ends with the program when no stop reaches it.
  assert(child.tracked());
  const int pid = child.pid();
  std::lock_guard guard(lock_);
  // The old child goes first, because stopping it removes its record: done after the write below,
  // that would delete the new record when both use the same file.
  stop_held();
  if (record) {
    if (auto written = record_server_pid(record->file, pid, record->identity); !written) {
      log_line("HeldChild::hold", "the pid file could not be written", written.error());
    }
    record_ = record->file;
  }
  child_ = std::make_shared<Child>(std::move(child));
  read_stop_ = std::make_shared<ReadStop>();
  return pid;
}

bool HeldChild::holds() {
  std::lock_guard guard(lock_);
  return child_ != nullptr;
}

bool HeldChild::running() {
  std::lock_guard guard(lock_);
  return child_ && !child_->try_wait().has_value();
}

bool HeldChild::gone(int pid) {
  std::lock_guard guard(lock_);
  if (!child_ || child_->pid() != pid) return true;
  return child_->try_wait().has_value();
}

bool HeldChild::stop() {
  std::lock_guard guard(lock_);
  return stop_held();
}

bool HeldChild::stop_held() {
  if (!child_) return false;
  // The local pointer keeps the child alive for the kill and wait after the slot is emptied.
  const std::shared_ptr<Child> child = std::exchange(child_, nullptr);
  read_stop_.reset();
  child->kill();
  child->wait();
  if (record_) remove_server_pid(*std::exchange(record_, std::nullopt));
  return true;
}

void HeldChild::cancel() {
  std::lock_guard guard(lock_);
  if (!child_) return;
  child_->kill();
  read_stop_->raise();
}

void HeldChild::wait() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard guard(lock_);
    child = child_;
  }
  if (child) child->wait();
}

std::optional<Child> HeldChild::take() {
  std::lock_guard guard(lock_);
  if (!child_) return std::nullopt;
  // This moves the child out of the shared object, so a pointer copied by `wait` would then refer
  // to a moved-from child.
  std::optional<Child> child(std::move(*child_));
  child_.reset();
  read_stop_.reset();
  record_.reset();
  return child;
}

}  // namespace korvane::platform
