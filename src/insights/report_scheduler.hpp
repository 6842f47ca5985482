#pragma once
/// Report definitions of the settings (`scheduled_reports`) run on their schedule and on request.
///
/// A question report asks its saved question in the engine's synthesis mode; a knowledge report
/// ("knowledge") builds the knowledge report. Either is saved as Markdown in Downloads and, with a
/// webhook, posted and its delivery recorded. The scheduler's hourly check runs each enabled
/// report due at the current hour (and weekday, for "weekly") once per calendar day, which
/// `reports-last-run.json` remembers; weekday, hour and date of a check come from one clock
/// reading. Runs block their thread until the engine, the write and the post have ended.
/// Safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "insights/report_records.hpp"
#include "platform/date.hpp"
#include "platform/shell.hpp"
#include "settings/settings.hpp"

namespace korvane::insights {

/// The moment of one check.
struct ScheduleTime {
  std::uint8_t weekday = 0;  ///< 1 = Monday … 7 = Sunday
  std::uint8_t hour = 0;
  std::string date;          ///< "YYYY-MM-DD"
  bool operator==(const ScheduleTime&) const = default;
};

/// An optional "+", then decimal digits only, at most 255.
std::optional<std::uint8_t> parse_schedule_number(std::string_view text);

/// The trimmed date text for "+" and `format` at the moment of `inputs`.
std::optional<std::string> query_date_field(std::string_view format, const platform::DateInputs& inputs);
/// Weekday, hour and date of one moment; none when one of them is unavailable.
std::optional<ScheduleTime> current_schedule_time(const platform::DateInputs& inputs);
std::optional<ScheduleTime> current_schedule_time();

/// The positions of the reports due at `now`, in list order. Each due report's id is set to the
/// date in `last_run` before the next one is tested, so a repeated id runs once.
std::vector<std::size_t> due_reports(const std::vector<settings::ScheduledReport>& reports,
                                     const ScheduleTime& now,
                                     std::map<std::string, std::string>& last_run);

/// One scheduled run with the settings' default brain; it reports through notifications.
void run_scheduled_report(platform::Shell& shell, const settings::ScheduledReport& report);

/// One check at the moment of `inputs`: the due reports run one after another, and the last-run
/// file is written when any ran.
void report_check(platform::Shell& shell, const platform::DateInputs& inputs);
/// Starts the scheduler's detached thread: a check every hour from one hour after the start.
void start_report_scheduler(platform::Shell& shell);

/// What `run_report_now` is given.
struct ReportRequest {
  std::string profile, id, label, question, webhook_url, kind, frequency;
};
/// Runs one report at once. Errors: the engine's or the save's text, unchanged.
Result<ReportRunResult> run_report_now(const ReportRequest& request);

}  // namespace korvane::insights
