#pragma once
/// A check run again and again on its own detached thread for as long as the program lives: the
/// digest, the dream cycle, the scheduled reports and the follow-up reminders each start one.
/// A `Schedule` says how long after the start the first check comes, how far apart they are, and
/// whether that gap counts from when the previous check was due or from when it began. Any thread
/// may start one; the check runs on the new thread.

#include <chrono>
#include <functional>

namespace korvane::insights {

using ScheduleClock = std::chrono::steady_clock;

/// What the gap to the next check counts from.
enum class CountFrom {
  due,    ///< the previous check's due time: a check that overran is followed at once
  began,  ///< when the previous check began: an overrun pushes the next one back
};

struct Schedule {
  ScheduleClock::duration first;  ///< from the start to the first check
  ScheduleClock::duration every;  ///< between checks
  CountFrom count_from;
};

/// When the check after one due at `due` that began at `began` is due.
ScheduleClock::time_point next_check_due(const Schedule& schedule, ScheduleClock::time_point due,
                                         ScheduleClock::time_point began);

/// Runs `check` on `schedule` in a detached thread. The thread never ends.
void start_schedule(const Schedule& schedule, std::function<void()> check);

}  // namespace korvane::insights
