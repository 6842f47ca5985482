/*
 * Works out inside the process what a date command would print for a list of "-v" adjustments and
 * one "+format". The arguments are parsed in full first; then the instant is moved by one
 * adjustment after another, turned into local time in the wanted zone, and formatted. Whatever is
 * not understood or leaves the supported range ends in no value rather than a guess. The
 * calculation depends only on the inputs handed to it; the one shared state is an override of
 * clock and zone, guarded by a mutex and read when the current inputs are gathered.
 */
#include "platform/date.hpp"

#include <chrono>
#include <ctime>
#include <glib.h>
#include <limits>
#include <mutex>

#include "base/utf8.hpp"
#include "base/glib_holders.hpp"

namespace korvane::platform {
namespace {

// ---------------------------------------------------------------------------------------------
// Time zones through GLib, which reads zone names and POSIX rules without touching TZ.

struct Zone {
  // An empty name means the system's zone. An unknown name gives a null zone instead of UTC, so
  // `tz` must be checked before use, as run_date_with does.
  explicit Zone(const std::string& name)
      : held(name.empty() ? g_time_zone_new_local() : g_time_zone_new_identifier(name.c_str())),
        tz(held.get()) {}
  // Must stay declared before `tz`, which is initialised from it.
  GHeld<GTimeZone, g_time_zone_unref> held;
  GTimeZone* tz;
};

struct LocalTime {
  int year, month, day, hour, minute, second;
  int weekday;   // 1 = Monday .. 7 = Sunday
  int year_day;  // 1-based
  bool dst;
  long offset;   // seconds east of UTC
  std::string abbreviation;
};

// No value when the instant falls outside the years 1 to 9999 that GLib can represent, before or
// after the shift into the zone.
std::optional<LocalTime> local_time(const Zone& zone, std::int64_t instant) {
  GHeld<GDateTime, g_date_time_unref> utc(g_date_time_new_from_unix_utc(instant));
  if (!utc) return std::nullopt;
  GHeld<GDateTime, g_date_time_unref> held(g_date_time_to_timezone(utc.get(), zone.tz));
  if (!held) return std::nullopt;
  GDateTime* local = held.get();
  LocalTime t{};
  g_date_time_get_ymd(local, &t.year, &t.month, &t.day);
  t.hour = g_date_time_get_hour(local);
  t.minute = g_date_time_get_minute(local);
  t.second = g_date_time_get_second(local);
  t.weekday = g_date_time_get_day_of_week(local);
  t.year_day = g_date_time_get_day_of_year(local);
  t.dst = g_date_time_is_daylight_savings(local);
  // GLib gives the offset in microseconds: 7200000000 becomes 7200, two hours east.
  t.offset = static_cast<long>(g_date_time_get_utc_offset(local) / G_TIME_SPAN_SECOND);
  if (const char* abbr = g_date_time_get_timezone_abbreviation(local)) t.abbreviation = abbr;
  return t;
}

// A wall-clock reading without a zone. Around a clock change it may match no instant or two, which
// instant_of settles.
struct Civil {
  int year, month, day, hour, minute, second;
};

// Seconds of a wall-clock time as if it were UTC.
std::int64_t wall_seconds(const Civil& c) {
  using namespace std::chrono;
  const auto days = sys_days(year_month_day(std::chrono::year(c.year),
                                            std::chrono::month(static_cast<unsigned>(c.month)),
                                            std::chrono::day(static_cast<unsigned>(c.day))));
  // The day count is widened before the multiplication, because a 32-bit product would overflow
  // for days in 2038 and later. The second day of 1970 at 01:00:00 gives 86400 + 3600 = 90000.
  return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + c.hour * 3600 +
         c.minute * 60 + c.second;
}

// The instant of a wall-clock time: a time that does not exist (clocks moved forward) moves on
// by whole hours until it does; a time that occurs twice gives the earlier instant.
std::optional<std::int64_t> instant_of(const Zone& zone, Civil civil) {
  std::int64_t wall = wall_seconds(civil);
  for (int step = 0; step < 48; ++step, wall += 3600) {
    std::optional<std::int64_t> best;
    // A day either side of the moment brackets any single change of offset.
    for (const std::int64_t probe : {wall - 86400, wall + 86400}) {
      const auto around = local_time(zone, probe);
      if (!around) continue;
      // An offset counts only if it is also in force at the instant it leads to. Say clocks jump
      // from 02:00 to 03:00, offset 3600 to 7200: for 02:30, each offset leads to an instant where
      // the other one holds, so both fail, and the next step finds 03:30. When 02:30 occurs twice,
      // both offsets pass and the smaller instant is kept.
      const std::int64_t candidate = wall - around->offset;
      const auto check = local_time(zone, candidate);
      if (check && check->offset == around->offset && (!best || candidate < *best)) {
        best = candidate;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

Civil civil_of(const LocalTime& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// Moves a wall-clock date by whole months (years are 12 months), keeping the day of the month
// unless the target month is shorter: then its last day.
std::optional<Civil> add_months(Civil c, std::int64_t months) {
  using namespace std::chrono;
  // Counts months from January of year 0. 31 January 2024 plus one month is 24289, so year 2024
  // and month 2, and the day is then cut to 29.
  const std::int64_t total = static_cast<std::int64_t>(c.year) * 12 + (c.month - 1) + months;
  // Rounds down for negative totals too, so the month stays within 1 to 12: -1 gives year -1,
  // month 12, where plain division would give month 0. The range check then refuses that year.
  std::int64_t year = total >= 0 ? total / 12 : (total - 11) / 12;
  const int month = static_cast<int>(total - year * 12) + 1;
  if (year < 1 || year > 9999) return std::nullopt;
  c.year = static_cast<int>(year);
  c.month = month;
  const auto last = year_month_day_last(std::chrono::year(c.year),
                                        month_day_last(std::chrono::month(static_cast<unsigned>(month))));
  c.day = std::min(c.day, static_cast<int>(static_cast<unsigned>(last.day())));
  return c;
}

// Moves the date and leaves the time of day alone.
std::optional<Civil> add_days(Civil c, std::int64_t days) {
  using namespace std::chrono;
  // The years 1 to 9999 span about 3.65 million days, so this bound refuses no move that could
  // succeed, and it keeps the sum within what the calendar types hold.
  if (days > 3700000 || days < -3700000) return std::nullopt;
  const auto start = sys_days(year_month_day(std::chrono::year(c.year),
                                             std::chrono::month(static_cast<unsigned>(c.month)),
                                             std::chrono::day(static_cast<unsigned>(c.day))));
  const year_month_day moved(start + std::chrono::days(days));
  const int year = static_cast<int>(moved.year());
  if (year < 1 || year > 9999) return std::nullopt;
  c.year = year;
  c.month = static_cast<int>(static_cast<unsigned>(moved.month()));
  c.day = static_cast<int>(static_cast<unsigned>(moved.day()));
  return c;
}

struct Adjustment {
  std::int64_t amount;  // signed
  char unit;
};

// "+60d", "-14d": a sign, decimal digits, one unit letter; nothing else.
std::optional<Adjustment> parse_adjustment(std::string_view text) {
  // Three characters are the least that can hold a sign, a digit and a unit, so "+d" is refused.
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const char unit = text.back();
  // Letter case matters: "m" is months and "M" is minutes.
  if (std::string_view("ymwdHMS").find(unit) == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(1, text.size() - 2);
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before the multiplication, so the value stays below about ten million million and
    // cannot overflow. The limits that fit each unit are applied later, in `apply`.
    if (value > 1'000'000'000'000LL) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return Adjustment{text[0] == '-' ? -value : value, unit};
}

// Hours, minutes and seconds are added to the instant as elapsed time. The larger units move the
// wall clock and are turned back into an instant, so "+1d" keeps 09:00 across a clock change,
// although only 82800 seconds pass when an hour is skipped; "+24H" would then show 10:00.
std::optional<std::int64_t> apply(const Zone& zone, std::int64_t instant, const Adjustment& adj) {
  constexpr std::int64_t kLimit = 400'000'000'000LL;  // beyond year 9999 either way
  switch (adj.unit) {
    case 'H':
    case 'M':
    case 'S': {
      const std::int64_t unit = adj.unit == 'H' ? 3600 : adj.unit == 'M' ? 60 : 1;
      // Dividing the limit instead of multiplying the amount makes the test itself free of
      // overflow; for hours the bound is 111111111.
      if (adj.amount > kLimit / unit || adj.amount < -kLimit / unit) return std::nullopt;
      return instant + adj.amount * unit;
    }
    default: break;
  }
  const auto now = local_time(zone, instant);
  if (!now) return std::nullopt;
  std::optional<Civil> moved;
  switch (adj.unit) {
    case 'y':
      if (adj.amount > 100000 || adj.amount < -100000) return std::nullopt;
      moved = add_months(civil_of(*now), adj.amount * 12);
      break;
    case 'm':
      if (adj.amount > 1200000 || adj.amount < -1200000) return std::nullopt;
      moved = add_months(civil_of(*now), adj.amount);
      break;
    case 'w':
      if (adj.amount > 600000 || adj.amount < -600000) return std::nullopt;
      moved = add_days(civil_of(*now), adj.amount * 7);
      break;
    case 'd': moved = add_days(civil_of(*now), adj.amount); break;
    default: return std::nullopt;
  }
  if (!moved) return std::nullopt;
  return instant_of(zone, *moved);
}

// strftime on the zone's local time. "%s" is filled in here: the C library would compute it
// from the process's own zone.
std::optional<std::string> format_time(const LocalTime& t, std::int64_t instant,
                                       std::string_view format) {
  std::string pattern;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        pattern += std::to_string(instant);
      } else {
        // Copies the percent sign and its next character as a pair, so "%%s" stays a literal
        // percent sign followed by "s" and is not taken for "%s".
        pattern.append(format.substr(i, 2));
      }
      ++i;
    } else {
      pattern.push_back(format[i]);
    }
  }
  // strftime cannot tell an empty result from a short buffer; a trailing mark can.
  pattern.push_back('.');

  // struct tm counts years from 1900 and months and days of the year from 0, and its Sunday is 0,
  // hence 7 % 7. `tm_zone` only borrows the text in `t`, which outlives the strftime calls.
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_wday = t.weekday % 7;
  tm.tm_yday = t.year_day - 1;
  tm.tm_isdst = t.dst ? 1 : 0;
  tm.tm_gmtoff = t.offset;
  tm.tm_zone = t.abbreviation.c_str();

  // Tries buffers from 256 bytes up to 1048576, four times larger each time. A result that still
  // does not fit gives no value.
  for (std::size_t size = 256; size <= (1u << 20); size *= 4) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &tm);
    if (n > 0) {
      // The count includes the trailing mark, which is cut off here. An empty format thus gives n
      // = 1 and an empty text, not a failure.
      out.resize(n - 1);
      return out;
    }
  }
  return std::nullopt;
}

// Guards `g_override`, which holds for the whole process, not just for one thread. While it is
// empty, the real clock is used.
std::mutex g_override_mutex;
std::optional<std::pair<std::int64_t, std::string>> g_override;

}  // namespace

std::optional<std::string> run_date_with(const std::vector<std::string>& args,
                                         const DateInputs& inputs) {
  // There is no date program to run on Windows.
  if (inputs.os == platform::Os::Windows) return std::nullopt;

  std::vector<Adjustment> adjustments;
  std::optional<std::string> format;
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!operands_only && arg == "--") {
      operands_only = true;
      continue;
    }
    // A lone "-" is too short to be an option; it falls through to the operands and is refused
    // there.
    if (!operands_only && arg.size() > 1 && arg[0] == '-') {
      if (arg[1] != 'v') return std::nullopt;  // no other option is understood
      std::string value = arg.substr(2);
      // "-v+1d" and "-v" followed by "+1d" mean the same. The next argument is taken as the value
      // even when it begins with "-", as in "-14d".
      if (value.empty()) {
        if (++i >= args.size()) return std::nullopt;
        value = args[i];
      }
      auto adjustment = parse_adjustment(value);
      if (!adjustment) return std::nullopt;
      adjustments.push_back(*adjustment);
      continue;
    }
    // Operands: one "+format"; anything else would set the clock.
    if (arg.empty() || arg[0] != '+' || format) return std::nullopt;
    format = arg.substr(1);
  }
  // A bare "+" passes, since it sets an empty format, and the answer is then an empty text.
  if (!format) return std::nullopt;

  const Zone zone(inputs.time_zone);
  if (!zone.tz) return std::nullopt;
  std::int64_t instant = inputs.now;
  // The order matters, as each step starts from the last result. From 30 January 2024, "+1m" then
  // "+1d" gives 1 March, but "+1d" then "+1m" gives 29 February.
  for (const auto& adjustment : adjustments) {
    auto moved = apply(zone, instant, adjustment);
    if (!moved) return std::nullopt;
    instant = *moved;
  }
  const auto local = local_time(zone, instant);
  if (!local) return std::nullopt;
  auto text = format_time(*local, instant, *format);
  if (!text) return std::nullopt;
  // strftime writes names in the locale's encoding, which need not be UTF-8, so the bytes are
  // decoded before the trim.
  return utf8::trim(utf8::decode_lossy(*text));
}

DateInputs current_date_inputs() {
  DateInputs inputs;
  inputs.os = platform::os();
  {
    std::lock_guard lock(g_override_mutex);
    // Clock and zone are read under one lock, so they come from the same override.
    if (g_override) {
      inputs.now = g_override->first;
      inputs.time_zone = g_override->second;
    } else {
      inputs.now = static_cast<std::int64_t>(std::time(nullptr));
    }
  }
  return inputs;
}

std::optional<std::string> run_date(const std::vector<std::string>& args) {
  return run_date_with(args, current_date_inputs());
}

// Keeps the override it replaces, so scopes can nest. They must end in the reverse order of their
// start, or an older value would be put back over a newer state.
ScopedDateOverride::ScopedDateOverride(std::int64_t now, std::string time_zone) {
  std::lock_guard lock(g_override_mutex);
  previous_ = g_override;
  g_override.emplace(now, std::move(time_zone));
}

ScopedDateOverride::~ScopedDateOverride() {
  std::lock_guard lock(g_override_mutex);
  g_override = previous_;
}

}  // namespace korvane::platform
