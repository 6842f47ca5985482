#pragma once
/// The date texts the schedulers and counters ask for.
///
/// `run_date` answers what the system date program would print for the same arguments, computed
/// in the program (one parser, one clock): options "-v[+-]N<unit>" move the moment in the order
/// given (y years, m months, w weeks, d days on the calendar, keeping the local clock time;
/// H hours, M minutes, S seconds on the clock), then one "+format" operand is formatted with
/// strftime in the local time zone. Arguments it cannot understand give none, as a failing date
/// program would; on Windows it always gives none. Pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"

namespace korvane::platform {

/// The trimmed output the date program would give for `args`, or none.
std::optional<std::string> run_date(const std::vector<std::string>& args);

/// Everything `run_date` depends on, for tests.
struct DateInputs {
  platform::Os os = platform::Os::Linux;
  std::int64_t now = 0;      ///< Unix seconds
  std::string time_zone;     ///< a zone name or POSIX TZ rule; empty = the system's local zone
};
std::optional<std::string> run_date_with(const std::vector<std::string>& args,
                                         const DateInputs& inputs);

/// The inputs `run_date` would use now (the clock, or the test's override): one reading that a
/// caller asking for several date texts hands to `run_date_with` for each, so that none of them
/// falls on the other side of a midnight.
DateInputs current_date_inputs();

/// While alive, `run_date` uses this moment and zone instead of the clock and the local zone
/// (for tests of code that asks for dates). Restores the earlier state.
class ScopedDateOverride {
 public:
  ScopedDateOverride(std::int64_t now, std::string time_zone);
  ~ScopedDateOverride();
  ScopedDateOverride(const ScopedDateOverride&) = delete;
  ScopedDateOverride& operator=(const ScopedDateOverride&) = delete;

 private:
  std::optional<std::pair<std::int64_t, std::string>> previous_;
};

}  // namespace korvane::platform
