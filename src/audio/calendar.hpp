#pragma once
/// The user's calendar for the meeting window: the event that runs now or starts within two
/// hours, and the events of the coming seven days.
///
/// Both look-ups run a fixed script through the macOS script runner (found like every outside
/// program, so tests point it at a stand-in) with a time limit, and parse its tab-separated
/// lines. Where the runner is missing (Linux, Windows) they answer at once: no event, no list.
/// Every failure (no start, a hang past the limit, output that is not UTF-8) gives the same
/// empty answer; a script that exits with a non-zero code is parsed all the same, since its
/// "try" blocks may have skipped a calendar and still printed the others.
///
/// The blocking look-ups wait up to their limit; call them from a worker, never the main loop.
/// Everything else is pure. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/process.hpp"

namespace korvane::audio {

/// The current event.
struct CalendarEvent {
  std::string title;
  std::vector<std::string> participants;
};

/// One event of the coming week; `when` is the calendar's short date, a blank and its time.
struct UpcomingEvent {
  std::string title;
  std::string when;
  std::vector<std::string> participants;
};

/// One usable line of the upcoming script; the seconds only sort the list.
struct ParsedCalendarLine {
  std::int64_t seconds = 0;
  UpcomingEvent event;
};

inline constexpr std::chrono::seconds kCurrentEventLimit{12};
inline constexpr std::chrono::seconds kUpcomingEventsLimit{15};
inline constexpr std::size_t kMaxUpcomingEvents = 15;

/// "title<TAB>seconds<TAB>when<TAB>names||…"; nothing when the title or the seconds are
/// missing or the seconds are not a signed 64-bit decimal integer.
std::optional<ParsedCalendarLine> parse_calendar_line(std::string_view line);

/// The names of an attendee text: split at every "||", trimmed, empty pieces dropped.
std::vector<std::string> attendee_names(std::string_view text);

/// The first non-blank line of the current-event script's output, or nothing.
std::optional<CalendarEvent> current_event_from_output(std::string_view output);
/// The usable lines of the upcoming script's output, earliest first (stable), at most 15.
std::vector<UpcomingEvent> upcoming_events_from_output(std::string_view output);

std::optional<CalendarEvent> current_calendar_event_blocking();
std::vector<UpcomingEvent> upcoming_calendar_events_blocking();

/// {title, participants}; {title, when, participants}.
ordered_json to_json(const CalendarEvent& event);
ordered_json to_json(const UpcomingEvent& event);

}  // namespace korvane::audio
