/*
 * Checks when a repeated check falls due next, counted either from the time the last one was due
 * or from the time it really began.
 */
#include "insights/schedule.hpp"

#include <gtest/gtest.h>

namespace korvane::insights {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(NextCheckDue, CountsTheGapFromTheDueTimeOrTheStartOfTheCheck) {
  struct Row {
    const char* name;
    CountFrom count_from;
    ScheduleClock::duration due;
    ScheduleClock::duration began;
    ScheduleClock::duration next;
  };
  // Example for a gap of one hour: a check due at 1:00 that began at 3:30 is next due at 2:00 when
  // counted from its due time, which is already past, and at 4:30 when counted from its start.
  const Row rows[] = {
      {"due, on time", CountFrom::due, hours(1), hours(1), hours(2)},
      {"due, woke late: the cadence stays", CountFrom::due, hours(1), hours(1) + seconds(5), hours(2)},
      // Already past when the previous check overran: the next one follows at once.
      {"due, began after an overrun", CountFrom::due, hours(1), hours(3) + minutes(30), hours(2)},
      {"began, on time", CountFrom::began, seconds(20), seconds(20), hours(1) + seconds(20)},
      {"began, woke late: the gap moves with it", CountFrom::began, seconds(20), seconds(25),
       hours(1) + seconds(25)},
      {"began, began after an overrun", CountFrom::began, hours(1), hours(3) + minutes(30),
       hours(4) + minutes(30)},
  };
  // Times are offsets from a fixed point, so no row reads the clock or waits.
  const ScheduleClock::time_point start{};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the hour enters the expected times; the schedule's 20 seconds are not added again.
    const Schedule schedule{seconds(20), hours(1), row.count_from};
    EXPECT_EQ(next_check_due(schedule, start + row.due, start + row.began), start + row.next);
  }
}

}  // namespace
}  // namespace korvane::insights
