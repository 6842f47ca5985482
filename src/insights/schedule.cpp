/*
 * Repeats a check on a detached thread, sleeping until each due time that next_check_due works
 * out.
 */
#include "insights/schedule.hpp"

#include <thread>
#include <utility>

namespace korvane::insights {

ScheduleClock::time_point next_check_due(const Schedule& schedule, ScheduleClock::time_point due,
                                         ScheduleClock::time_point began) {
  // With a gap of 10, a check due at 100 that began at 103 is followed at 110 when counting from
  // due, at 113 from began.
  return (schedule.count_from == CountFrom::due ? due : began) + schedule.every;
}

void start_schedule(const Schedule& schedule, std::function<void()> check) {
  std::thread([schedule, check = std::move(check)] {
    auto due = ScheduleClock::now() + schedule.first;
    for (;;) {
      std::this_thread::sleep_until(due);
      const auto began = ScheduleClock::now();
      check();
      due = next_check_due(schedule, due, began);
    }
  }).detach();
}

}  // namespace korvane::insights
