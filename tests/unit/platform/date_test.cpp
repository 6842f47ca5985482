/*
 * Checks the date function against the answers of a date program that takes -v adjustments and a +
 * format. The table passes the clock and zone in as inputs, so its results do not depend on the
 * machine's time. The last test goes through run_date, which takes no inputs and reads either a
 * scoped override or the real clock.
 */
#include "platform/date.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace korvane::platform {
namespace {

using namespace std::string_literals;

// Berlin's rule (CET/CEST), written out so no zone database is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(RunDate, AnswersWhatTheDateProgramWould) {
  struct Row {
    const char* name;
    std::int64_t now;
    std::vector<std::string> args;
    // No value means the arguments were refused, which differs from the empty string that a bare
    // "+" gives. A number without a sign is refused too, as is a result past the year 9999, such
    // as 2024 plus 8000 years.
    std::optional<std::string> expected;
    // Rows use Berlin unless they name another zone as their last value.
    const char* zone = kBerlin;
  };
  constexpr std::int64_t kFriday = 1715934600;      // 2024-05-17 10:30 CEST
  // Half an hour after midnight makes the clock change visible in the date: 60 steps of 24 hours
  // would land on 2024-03-17 23:30 CET, while 60 calendar days give 2024-03-18 00:30.
  constexpr std::int64_t kEarlyFriday = 1715898600; // 2024-05-17 00:30 CEST
  // February has no 31st, so a month on is cut to its last day, the 29th. Adjustments apply from
  // left to right: month then day gives the 28th, but day then month goes by Jan 30 and is cut to
  // the 29th.
  constexpr std::int64_t kJan31 = 1706698800;       // 2024-01-31 12:00 CET
  constexpr std::int64_t kLeapDay = 1709204400;     // 2024-02-29 12:00 CET
  // One instant with two dates, which shows that the zone decides the day and the year.
  constexpr std::int64_t kNewYear = 1735687800;     // 2024-12-31 23:30 UTC = 2025-01-01 00:30 CET
  constexpr std::int64_t kSpringNoon = 1711879200;  // 2024-03-31 12:00 CEST, the day clocks go forward
  // A day on would be 02:30 on March 31, a time the clocks skip, and the result moves forward to
  // 03:30 CEST.
  constexpr std::int64_t kSpringEve = 1711762200;   // 2024-03-30 02:30 CET
  // An hour of real time after 01:30 CET the clock reads 03:30, because 02:00 jumps to 03:00.
  constexpr std::int64_t kSpringNight = 1711845000; // 2024-03-31 01:30 CET
  // A day on is 02:30 on October 27, which happens twice; the first one, still in CEST, is taken.
  constexpr std::int64_t kAutumnEve = 1729902600;   // 2024-10-26 02:30 CEST
  // Two and three hours on both read 02:30, first in CEST and then in CET, so the zone name has to
  // be part of the expected text.
  constexpr std::int64_t kAutumnNight = 1729981800; // 2024-10-27 00:30 CEST, the day clocks go back
  const Row rows[] = {
      // The forms the program's callers pass.
      {"today", kFriday, {"+%F"}, "2024-05-17"},
      {"weekday", kFriday, {"+%u"}, "5"},
      {"hour", kFriday, {"+%H"}, "10"},
      {"60 days back", kFriday, {"-v-60d", "+%F"}, "2024-03-18"},
      {"14 days back", kFriday, {"-v-14d", "+%F"}, "2024-05-03"},
      {"7 days back", kFriday, {"-v-7d", "+%F"}, "2024-05-10"},
      {"1 day back", kFriday, {"-v-1d", "+%F"}, "2024-05-16"},
      {"0 days back", kFriday, {"-v-0d", "+%F"}, "2024-05-17"},
      {"13 days back", kFriday, {"-v-13d", "+%F"}, "2024-05-04"},
      // Calendar days, not 24-hour steps: the clocks went forward within these 60 days.
      {"60 days back across a clock change", kEarlyFriday, {"-v-60d", "+%F %H:%M %Z"}, "2024-03-18 00:30 CET"},
      // Other adjustments and formats.
      {"value as its own argument", kFriday, {"-v", "-7d", "+%F"}, "2024-05-10"},
      {"forward", kFriday, {"-v+20d", "+%F"}, "2024-06-06"},
      {"weeks", kFriday, {"-v-2w", "+%F"}, "2024-05-03"},
      {"minutes", kFriday, {"-v+90M", "+%H:%M"}, "12:00"},
      {"hours into yesterday", kFriday, {"-v-11H", "+%F %H"}, "2024-05-16 23"},
      {"seconds", kFriday, {"-v+30S", "+%T"}, "10:30:30"},
      {"epoch seconds", kFriday, {"-v+1H", "+%s"}, "1715938200"},
      {"zone", kFriday, {"+%Z %z"}, "CEST +0200"},
      {"day of the year", kFriday, {"+%j"}, "138"},
      {"output is trimmed", kFriday, {"+  %F \t"}, "2024-05-17"},
      {"empty format", kFriday, {"+"}, ""},
      {"percent sign", kFriday, {"+%%"}, "%"},
      {"end of options", kFriday, {"--", "+%F"}, "2024-05-17"},
      // Month and year ends.
      {"a month on from Jan 31", kJan31, {"-v+1m", "+%F"}, "2024-02-29"},
      {"in order: month, then day", kJan31, {"-v+1m", "-v-1d", "+%F"}, "2024-02-28"},
      {"in order: day, then month", kJan31, {"-v-1d", "-v+1m", "+%F"}, "2024-02-29"},
      {"13 months on", kJan31, {"-v+13m", "+%F"}, "2025-02-28"},
      {"two months back into last year", kJan31, {"-v-2m", "+%F"}, "2023-11-30"},
      {"a year on from a leap day", kLeapDay, {"-v+1y", "+%F"}, "2025-02-28"},
      {"four years back to a leap day", kLeapDay, {"-v-4y", "+%F"}, "2020-02-29"},
      {"day after a leap day", kLeapDay, {"-v+1d", "+%F"}, "2024-03-01"},
      {"new year in Berlin", kNewYear, {"+%F"}, "2025-01-01"},
      {"still old year in UTC", kNewYear, {"+%F"}, "2024-12-31", "UTC0"},
      {"back over new year", kNewYear, {"-v-1d", "+%F"}, "2024-12-31"},
      // Clock changes: days keep the clock time, hours count real time.
      {"a day back over the spring change", kSpringNoon, {"-v-1d", "+%F %H:%M %Z"}, "2024-03-30 12:00 CET"},
      {"a day on into the missing hour", kSpringEve, {"-v+1d", "+%F %H:%M %Z"}, "2024-03-31 03:30 CEST"},
      {"an hour on over the spring change", kSpringNight, {"-v+1H", "+%H:%M %Z"}, "03:30 CEST"},
      {"a day on into the repeated hour", kAutumnEve, {"-v+1d", "+%F %H:%M %Z"}, "2024-10-27 02:30 CEST"},
      {"two hours on over the autumn change", kAutumnNight, {"-v+2H", "+%H:%M %Z"}, "02:30 CEST"},
      {"three hours on over the autumn change", kAutumnNight, {"-v+3H", "+%H:%M %Z"}, "02:30 CET"},
      // What it cannot understand gives none, as a failing date program.
      {"no arguments", kFriday, {}, std::nullopt},
      {"format without plus", kFriday, {"%F"}, std::nullopt},
      {"two formats", kFriday, {"+%F", "+%H"}, std::nullopt},
      {"adjustment without format", kFriday, {"-v-60d"}, std::nullopt},
      {"-v without value", kFriday, {"+%F", "-v"}, std::nullopt},
      {"unsigned value sets a field", kFriday, {"-v60d", "+%F"}, std::nullopt},
      {"unknown unit", kFriday, {"-v-60x", "+%F"}, std::nullopt},
      {"no digits", kFriday, {"-v-d", "+%F"}, std::nullopt},
      {"weekday name", kFriday, {"-v+mon", "+%F"}, std::nullopt},
      {"other option", kFriday, {"-u", "+%F"}, std::nullopt},
      {"huge value", kFriday, {"-v-99999999999999999999d", "+%F"}, std::nullopt},
      {"beyond year 9999", kFriday, {"-v+8000y", "+%F"}, std::nullopt},
      {"unknown zone", kFriday, {"+%F"}, std::nullopt, "Nowhere/Nope"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh value for each row keeps one row's zone from reaching the next. The system stays at
    // its default, which must be one that answers, unlike Windows in the test below.
    DateInputs inputs;
    inputs.now = row.now;
    inputs.time_zone = row.zone;
    EXPECT_EQ(run_date_with(row.args, inputs), row.expected);
  }
}

TEST(RunDate, NoneOnWindows) {
  DateInputs inputs;
  inputs.os = platform::Os::Windows;
  // The same time, zone and format give 2024-05-17 in the table, so the system alone causes the
  // missing answer.
  inputs.now = 1715934600;
  inputs.time_zone = kBerlin;
  EXPECT_EQ(run_date_with({"+%F"}, inputs), std::nullopt);
}

TEST(RunDate, UsesTheClockOrTheOverride) {
  {
    ScopedDateOverride fixed(1715934600, kBerlin);
    EXPECT_EQ(run_date({"-v-60d", "+%F"}), "2024-03-18");
    {
      // An inner override hides the outer one, and leaving its block brings the outer back, as the
      // date after it shows. They must therefore end in the reverse order of their creation, which
      // block scope ensures.
      ScopedDateOverride inner(1735687800, "UTC0");
      EXPECT_EQ(run_date({"+%F"}), "2024-12-31");
    }
    EXPECT_EQ(run_date({"+%F"}), "2024-05-17");
  }
  // The real clock in the local zone, as the C library sees it (either side of a midnight).
  const auto local_date = [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // A date such as 2024-05-17 takes 10 characters and a terminating NUL, so 16 is enough.
    char text[16];
    std::strftime(text, sizeof text, "%F", &tm);
    return std::string(text);
  };
  // The day is read on both sides of the call, so a midnight passing in between still leaves one
  // of the two equal to the answer.
  const std::string before = local_date();
  const auto today = run_date({"+%F"});
  const std::string after = local_date();
  ASSERT_TRUE(today.has_value());
  EXPECT_TRUE(*today == before || *today == after) << *today;
}

}  // namespace
}  // namespace korvane::platform
