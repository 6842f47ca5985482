#pragma once
/// The processes a run started, found again wherever they went.
///
/// A child started with `Command::track_descendants` gets a run mark in its environment
/// (`KORVANE_RUN`), which every process it starts inherits: also one that left for a session of
/// its own with setsid, and one whose parent has ended and which now belongs to init. Ending a run
/// finds every process of it: each that carries its mark, the run's child and its descendants by
/// parent (so a descendant that cleared its environment is found while its parent lives), and
/// the descendants of every marked process. It stops them all first, so that none can start
/// another one or leave its parent while they are being found, then kills them. Signals go
/// through pidfds opened for the process that was looked at, so an id the system has meanwhile
/// handed to another process is never hit.
///
/// The program does not become a subreaper: orphans of what it does not start itself (an
/// application the desktop opens for a link, the web view's helpers) would then become its
/// zombies, and reaping those would take their children away from GLib. Processes of a run whose
/// parent is gone are reaped by whoever reaps orphans (init, the session manager).
///
/// Linux only; elsewhere nothing is found. Safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

/// The variable that carries the run mark.
inline constexpr const char* kRunMarkVariable = "KORVANE_RUN";

/// A mark for a new run: this program instance's own prefix and a number.
std::string new_run_mark();

/// This program instance's prefix of every mark it gives.
std::string run_mark_prefix();

/// Which processes belong to a run.
struct RunScope {
  /// The run's mark; empty: every mark of this program instance.
  std::string mark;
  /// Processes whose descendants by parent belong to the run (its child, while it is not yet
  /// reaped and its id is therefore still its own).
  std::vector<int> roots;
  /// `mark` is the start of the marks that count (another instance's prefix, for its guard).
  bool mark_is_prefix = false;
};

/// The processes of the run that have not ended (zombies do not count), by id.
std::vector<int> run_processes(const RunScope& scope);

/// Stops and then kills every process of the run; answers how many were killed. Takes a few
/// milliseconds; waits for no process to end.
std::size_t end_run(const RunScope& scope);

/// Whether an environment block ("NAME=value" entries, each ended by a NUL) holds `entry` as
/// a whole entry, or as the start of one with `prefix`.
bool environment_holds(std::string_view block, std::string_view entry, bool prefix = false);

}  // namespace korvane::platform
