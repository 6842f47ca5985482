/*
 * Asks the macOS Calendar application for events through AppleScript and turns the printed text
 * into event values and JSON. One query finds a current or soon starting event, the other lists
 * those of the coming week. Each script prints one line per event with tab-separated fields and
 * "||" after each attendee, and the parsers depend on exactly that layout, so script and parser
 * must change together. The parsers work on plain text and need no Calendar, while the blocking
 * functions run the script on the calling thread and treat a failed run like an empty calendar.
 */
#include "audio/calendar.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "capture/context.hpp"
#include "platform/osascript.hpp"

namespace korvane::audio {
namespace {

// Matches events that start within 7200 seconds (two hours) and have not ended, so running ones
// count too. A line is the title, a tab, then the attendees. The inner try keeps an event whose
// attendees cannot be read; the outer one moves on to the next calendar after an error.
constexpr std::string_view kCurrentScript =
    "on run\n"
    "  set n to current date\n"
    "  set soon to n + 7200\n"
    "  set out to \"\"\n"
    "  tell application \"Calendar\"\n"
    "    repeat with cal in calendars\n"
    "      try\n"
    "        set evs to (every event of cal whose start date <= soon and end date >= n)\n"
    "        repeat with e in evs\n"
    "          set out to out & (summary of e as string) & tab\n"
    "          try\n"
    "            repeat with a in attendees of e\n"
    "              set out to out & (display name of a as string) & \"||\"\n"
    "            end repeat\n"
    "          end try\n"
    "          set out to out & linefeed\n"
    "        end repeat\n"
    "      end try\n"
    "    end repeat\n"
    "  end tell\n"
    "  return out\n"
    "end run\n";

// Matches events starting within seven days, 604800 seconds; those already running are left out. A
// line holds title, seconds until the start, date with time, and attendees. The seconds are there
// for sorting, because the output goes calendar by calendar and the date text follows the system's
// regional format.
constexpr std::string_view kUpcomingScript =
    "on run argv\n"
    "  set n to current date\n"
    "  set soon to n + (60 * 60 * 24 * 7)\n"
    "  set out to \"\"\n"
    "  tell application \"Calendar\"\n"
    "    repeat with cal in calendars\n"
    "      try\n"
    "        set evs to (every event of cal whose start date >= n and start date <= soon)\n"
    "        repeat with e in evs\n"
    "          set out to out & (summary of e as string) & tab\n"
    "          set out to out & (((start date of e) - n) as string) & tab\n"
    "          set out to out & (short date string of (start date of e)) & \" \" & "
    "(time string of (start date of e)) & tab\n"
    "          try\n"
    "            repeat with a in attendees of e\n"
    "              set out to out & (display name of a as string) & \"||\"\n"
    "            end repeat\n"
    "          end try\n"
    "          set out to out & linefeed\n"
    "        end repeat\n"
    "      end try\n"
    "    end repeat\n"
    "  end tell\n"
    "  return out\n"
    "end run\n";

// An optional single sign, then ASCII digits only, within the 64-bit range.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, so the smallest value fits too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before it can happen. Division rounds toward zero, so at value
    // -922337203685477580 the digit 8 still passes and gives exactly the minimum, while 9 makes
    // the bound -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: "-9223372036854775808" is accepted, the same digits
    // without the sign are not.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<CalendarEvent> no_event() { return std::nullopt; }

}  // namespace

// "Ann||Bob||" gives Ann and Bob; the empty piece after the last separator is dropped, as are
// blank names. Duplicates stay.
std::vector<std::string> attendee_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // A start equal to the size is still valid for substr and yields an empty piece; the step of two
  // past the end then finishes the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find("||", start), text.size());
    std::string name = utf8::trim(text.substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 2;
  }
  return names;
}

std::optional<ParsedCalendarLine> parse_calendar_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Splits at no more than three tabs, which makes four fields at most.
  while (fields.size() < 3) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));  // the last field keeps any further tabs
  ParsedCalendarLine parsed;
  parsed.event.title = utf8::trim(fields[0]);
  // Title and seconds are required. The first field always exists, even for an empty line, because
  // the rest of the line is pushed after the loop.
  if (parsed.event.title.empty() || fields.size() < 2) return std::nullopt;
  const auto seconds = signed_decimal(utf8::trim(fields[1]));
  if (!seconds) return std::nullopt;
  parsed.seconds = *seconds;
  // Date text and attendees may be missing and then stay empty; the event is kept.
  if (fields.size() > 2) parsed.event.when = utf8::trim(fields[2]);
  if (fields.size() > 3) parsed.event.participants = attendee_names(fields[3]);
  return parsed;
}

std::optional<CalendarEvent> current_event_from_output(std::string_view output) {
  // The first line that is not blank decides, in the order the script printed them.
  for (std::string_view raw : split_lines(output)) {
    const std::string line = utf8::trim(raw);
    if (line.empty()) continue;
    // Trimming has already removed the trailing tab of an event without attendees, so "Standup"
    // plus a tab has no tab left here and the whole line is the title.
    const std::size_t tab = line.find('\t');
    CalendarEvent event;
    event.title = utf8::trim(std::string_view(line).substr(0, tab));
    if (tab != std::string::npos) {
      event.participants = attendee_names(std::string_view(line).substr(tab + 1));
    }
    return event;
  }
  return no_event();
}

std::vector<UpcomingEvent> upcoming_events_from_output(std::string_view output) {
  std::vector<ParsedCalendarLine> lines;
  for (std::string_view line : split_lines(output)) {
    // A line that does not parse is skipped without losing the others.
    if (auto parsed = parse_calendar_line(line)) lines.push_back(std::move(*parsed));
  }
  // Sorted across all calendars; events with the same start keep the script's order.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.seconds < b.seconds;
  });
  std::vector<UpcomingEvent> events;
  for (auto& line : lines) {
    // The cut comes after the sort, so the earliest events are the ones that remain.
    if (events.size() == kMaxUpcomingEvents) break;
    events.push_back(std::move(line.event));
  }
  return events;
}

namespace {

// Null input, and the output whatever the exit code: the scripts print what they found before a
// later error. Any failure gives nothing.
std::optional<std::string> run_calendar_script(std::string_view script,
                                               std::chrono::milliseconds limit) {
  platform::Command command = capture::osascript_command(script);
  command.in = platform::Stdio::Null;
  auto output = platform::run_osascript(std::move(command), limit, platform::OsascriptExit::AnyCode);
  if (!output) return std::nullopt;
  return std::move(*output);
}

}  // namespace

std::optional<CalendarEvent> current_calendar_event_blocking() {
  auto output = run_calendar_script(kCurrentScript, kCurrentEventLimit);
  // A failed or timed-out script looks the same to the caller as having no event.
  if (!output) return no_event();
  return current_event_from_output(*output);
}

std::vector<UpcomingEvent> upcoming_calendar_events_blocking() {
  auto output = run_calendar_script(kUpcomingScript, kUpcomingEventsLimit);
  if (!output) return {};
  return upcoming_events_from_output(*output);
}

ordered_json to_json(const CalendarEvent& event) {
  // The ordered type keeps the keys in the order they are inserted.
  ordered_json out = ordered_json::object();
  out["title"] = event.title;
  out["participants"] = event.participants;
  return out;
}

ordered_json to_json(const UpcomingEvent& event) {
  ordered_json out = ordered_json::object();
  out["title"] = event.title;
  out["when"] = event.when;
  out["participants"] = event.participants;
  return out;
}

}  // namespace korvane::audio
