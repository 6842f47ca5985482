#pragma once
/// The slot of one local llama-server process in the shared state, and the single-flight gate
/// its starts go through.
///
/// `SingleFlight` runs one job at a time: a caller that comes while a job runs waits for that
/// job and answers its result, without running its own. `ServerSlot` holds the child started
/// last: a child still held is stopped before another takes its place (a released one would run
/// on where no stop reaches it), and each held child's pid is recorded in the slot's pid file in
/// the state folder, so a server left by an earlier run is stopped at the next start only when
/// it is still that server (platform/server_pid.hpp). Safe from any thread; the slot's lock is
/// held only for one swap, take or look, never while a caller waits for a server.

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/server_pid.hpp"

namespace korvane::runtime {

class SingleFlight {
 public:
  /// Runs `job` unless one runs already; then waits for that one and answers its result. A job
  /// that throws fails with "{failure}{what}".
  Status run(const std::function<Status()>& job, const std::string& failure);

 private:
  std::mutex lock_;
  std::optional<std::shared_future<Status>> flight_;
};

class ServerSlot {
 public:
  explicit ServerSlot(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;

  const std::filesystem::path& pid_file() const { return pid_file_; }

  /// Kills the recorded server of an earlier run when it is still `identity` (removing the
  /// record in any case); true when one was killed.
  bool stop_stale(const platform::ServerIdentity& identity) const;
  /// Stores a just-started child and records its pid; a child held before is stopped first.
  /// Answers the new child's pid.
  int hold(platform::Child child, const platform::ServerIdentity& identity);
  /// Kills the held child's group, waits for it and removes the pid file; true when there was
  /// one. An empty slot does nothing.
  bool stop();
  /// Whether the child `pid` is no longer held here or has ended (a health wait gives up then).
  bool gone(int pid);
  /// Whether a child is held (ended or not).
  bool holds();

 private:
  const std::filesystem::path pid_file_;
  std::mutex lock_;
  std::optional<platform::Child> child_;
};

}  // namespace korvane::runtime
