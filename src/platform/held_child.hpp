#pragma once
/// One long-running child the program holds for a while: a local server (the speech server, the
/// local search servers, the MCP HTTP server) or a background job (a data export or import).
///
/// Starting once. `start` is the servers' gate: a caller that comes while a start runs waits for
/// it and answers its result, without starting anything of its own. `start_alone` is the jobs'
/// gate: it starts only when no child is held and fails with the caller's busy text otherwise
/// (one that comes while a start is under way waits for its outcome first). A child still held
/// when another is held in its place is stopped first: a released child would run on where no
/// stop reaches it.
///
/// Knowing whether it runs: `holds`, `running`, `gone`. A held child that ended by itself stays
/// held until it is stopped or taken out.
///
/// Stopping: `stop` kills the child's process group and its whole run (the child is tracked, see
/// below), waits for it and removes its pid record. `cancel` kills without waiting and raises
/// the child's read stop, so that a reader blocked on its output gives up once it has ended;
/// the child stays held until its reader takes it out.
///
/// A server's pid goes into a record in the state folder (platform/server_pid.hpp), so that a
/// server an earlier run left behind (a crash, a kill) is stopped at the next start when it is
/// still that server, never by pattern.
///
/// The exit: every child held here carries the run mark (`Command::track_descendants`). The
/// exit handler stops the servers' slots, in its order, before the windows go; a job's child is
/// not stopped by it. Then the run-tree kill (`kill_tracked_runs`) ends whatever is left of
/// every tracked run, a job's engine among them, without waiting; when the program is killed
/// instead, its guard does the same (platform/child_guard.hpp). The records of servers ended
/// that way stay for the next start.
///
/// Safe from any thread. The lock is held for one swap, take or look, and while a stop kills
/// and waits; never while a caller waits for a start or for a server to get ready.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/server_pid.hpp"

namespace korvane::platform {

/// One job at a time: a caller that comes while one runs waits for it and answers its result.
class SingleFlight {
 public:
  /// Runs `job` unless one runs already; then waits for that one and answers its result. A job
  /// that throws fails with "{failure}{what}".
  Status run(const std::function<Status()>& job, const std::string& failure);

 private:
  std::mutex lock_;
  std::optional<std::shared_future<Status>> flight_;
};

/// Where a held server's pid is recorded, and as what.
struct ServerRecord {
  std::filesystem::path file;
  ServerIdentity identity;
};

class HeldChild {
 public:
  HeldChild() = default;
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  /// The servers' start: runs `job` unless a start runs; see `SingleFlight::run`.
  Status start(const std::function<Status()>& job, const std::string& failure) {
    return flight_.run(job, failure);
  }
  /// The jobs' start: runs `spawn` under the lock only when no child is held, else fails with
  /// `busy`; the child it answers is held. Answers that child's read stop; `spawn`'s error
  /// unchanged.
  Result<std::shared_ptr<ReadStop>> start_alone(const std::function<Result<Child>()>& spawn,
                                                const std::string& busy);

  /// Holds a just-started (tracked) child and writes its record when given one; a child held
  /// before is stopped first. Answers the new child's pid.
  int hold(Child child, std::optional<ServerRecord> record = std::nullopt);

  /// Whether a child is held (ended or not).
  bool holds();
  /// Whether a child is held and has not ended.
  bool running();
  /// Whether the child `pid` is no longer held here or has ended (a health wait gives up then).
  bool gone(int pid);

  /// Kills the held child's group and run, waits for it and removes its record; true when there
  /// was one. An empty slot does nothing.
  bool stop();
  /// Kills the held child's group and run without waiting, and raises its read stop. It stays
  /// held.
  void cancel();
  /// Waits until the held child has ended, without the lock; it stays held. One waiter at a time
  /// (the job's reader); nothing when none is held.
  void wait();
  /// Takes the held child out (with its record, which stays on disk); none when empty.
  std::optional<Child> take();

 private:
  // Under `lock_`.
  bool stop_held();

  SingleFlight flight_;
  std::mutex lock_;
  std::shared_ptr<Child> child_;
  std::shared_ptr<ReadStop> read_stop_;
  std::optional<std::filesystem::path> record_;
};

}  // namespace korvane::platform
