/*
 * Decides which report definitions are due, runs them, and serves the same run on request. A
 * scheduled check takes one clock reading, loads settings and last-run dates, picks the due
 * reports, runs them in sequence and then records the date. Both routes build the text through
 * report_document, save it and post it if a webhook is set; they differ in how results leave, as
 * notifications on the schedule and as a returned value on request. Only the scheduled route
 * touches the last-run file, so a run on request does not use up that day's scheduled one.
 */
#include "insights/report_scheduler.hpp"

#include <chrono>

#include "base/utf8.hpp"
#include "insights/knowledge_report.hpp"
#include "insights/reports.hpp"
#include "insights/schedule.hpp"
#include "platform/atomic_file.hpp"
#include "settings/storage.hpp"

namespace korvane::insights {
namespace {

constexpr const char* kKnowledge = "knowledge";

struct Document {
  bool ok;
  std::string text;  ///< the document, or the engine's error
};

// `ok` tells how to read `text`, so it must be tested before the text is saved or posted. A
// knowledge report ignores `question` and cannot fail here; a question report ignores `id` and
// `frequency`.
Document report_document(const std::string& profile, const std::string& id, const std::string& label,
                         const std::string& question, const std::string& kind, const std::string& frequency) {
  if (kind == kKnowledge) return {true, build_knowledge_report(id, label, frequency, profile)};
  auto output = run_think_question(profile, question);
  if (!output) return {false, output.error()};
  return {true, render_report_markdown(label, question, *output)};
}

}  // namespace

// Leading zeros are accepted, so the hour "09" gives 9 and "+7" gives 7. Empty text, a lone "+", a
// second sign and blanks give none.
std::optional<std::uint8_t> parse_schedule_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value never exceeds 2559 before the check and long digit
    // strings cannot overflow.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<std::string> query_date_field(std::string_view format, const platform::DateInputs& inputs) {
  return platform::run_date_with({"+" + std::string(format)}, inputs);
}

// The same `inputs` go into all three queries, so a check around midnight cannot pair one day's
// hour with another day's date. The first field that fails ends the attempt, as a partial time
// could select the wrong reports.
std::optional<ScheduleTime> current_schedule_time(const platform::DateInputs& inputs) {
  const auto weekday_text = query_date_field("%u", inputs);
  const auto weekday = weekday_text ? parse_schedule_number(*weekday_text) : std::nullopt;
  if (!weekday) return std::nullopt;
  const auto hour_text = query_date_field("%H", inputs);
  const auto hour = hour_text ? parse_schedule_number(*hour_text) : std::nullopt;
  if (!hour) return std::nullopt;
  auto date = query_date_field("%F", inputs);
  if (!date) return std::nullopt;
  return ScheduleTime{*weekday, *hour, std::move(*date)};
}

std::optional<ScheduleTime> current_schedule_time() {
  return current_schedule_time(platform::current_date_inputs());
}

std::vector<std::size_t> due_reports(const std::vector<settings::ScheduledReport>& reports,
                                     const ScheduleTime& now,
                                     std::map<std::string, std::string>& last_run) {
  std::vector<std::size_t> due;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto& report = reports[i];
    // The hour must match exactly, so an hour in which no check ran is not made up later in the
    // day.
    if (!report.enabled || report.hour != now.hour) continue;
    // Only the exact text "weekly" looks at the weekday; any other frequency makes the report due
    // each day at its hour.
    if (report.frequency == "weekly" && report.weekday != now.weekday) continue;
    const auto it = last_run.find(report.id);
    // Compared for equality only: any other stored date, earlier or later, lets the report run.
    if (it != last_run.end() && it->second == now.date) continue;
    last_run[report.id] = now.date;
    due.push_back(i);
  }
  return due;
}

void run_scheduled_report(platform::Shell& shell, const settings::ScheduledReport& report) {
  // Loaded anew for each report, so a default brain changed while an earlier report was running
  // applies to the next one. The definition itself comes from the settings the check loaded.
  const auto profile = settings::load_settings().default_gbrain;
  const auto document =
      report_document(profile, report.id, report.label, report.question, report.kind, report.frequency);
  // With no document there is nothing to save or post. The check still records the date, so a
  // failed report is not tried again that day.
  if (!document.ok) {
    shell.notify(report.label, "Bericht fehlgeschlagen: " + document.text);
    return;
  }
  // A failed save does not end the run: the text is still in memory and goes to the webhook below.
  if (auto saved = save_report_markdown(report.label, document.text); !saved) {
    shell.notify(report.label, "Bericht erzeugt, aber nicht speicherbar: " + saved.error());
  } else {
    shell.notify(report.label, "Bericht ist fertig — als Markdown in Downloads abgelegt.");
  }
  // A URL of blanks counts as no webhook. The trimmed form serves this test only; the post gets
  // the text as stored.
  if (utf8::trim(report.webhook_url).empty()) return;
  if (auto posted = deliver_report_webhook(report.id, report.webhook_url, document.text); !posted) {
    shell.notify(report.label, "Webhook-Zustellung fehlgeschlagen: " + posted.error());
  }
}

void report_check(platform::Shell& shell, const platform::DateInputs& inputs) {
  const auto now = current_schedule_time(inputs);
  // Without a complete time nothing is selected and nothing is recorded, which leaves the decision
  // to the next check.
  if (!now) return;
  const auto settings = settings::load_settings();
  if (settings.scheduled_reports.empty()) return;
  auto last_run = read_reports_last_run();
  // Marks dates in the local `last_run` only; the file is untouched until the runs have ended.
  const auto due = due_reports(settings.scheduled_reports, *now, last_run);
  for (const std::size_t index : due) run_scheduled_report(shell, settings.scheduled_reports[index]);
  if (due.empty()) return;
  // Entries other writers may have added since the read stay; ours are set on top.
  auto lock = platform::lock_document(reports_last_run_path());
  // Read again under the lock, which is taken only after the runs so that long engine work does
  // not hold up other writers. `last_run` is not written back, as it may be outdated by now.
  auto merged = read_reports_last_run();
  for (const std::size_t index : due) merged[settings.scheduled_reports[index].id] = now->date;
  write_reports_last_run(merged);
}

// The callback holds `shell` by reference, so it must outlive the detached thread. The date inputs
// are taken inside the callback, fresh for each check.
void start_report_scheduler(platform::Shell& shell) {
  // Each check is due an hour after the previous one was, however long its reports took.
  start_schedule({std::chrono::hours(1), std::chrono::hours(1), CountFrom::due},
                 [&shell] { report_check(shell, platform::current_date_inputs()); });
}

Result<ReportRunResult> run_report_now(const ReportRequest& request) {
  std::string frequency = request.frequency;
  // A blank frequency is passed on as the seven-day period; question reports do not use the value.
  if (request.kind == kKnowledge && utf8::trim(frequency).empty()) frequency = "weekly";
  const auto document =
      report_document(request.profile, request.id, request.label, request.question, request.kind, frequency);
  if (!document.ok) return fail(document.text);
  auto saved = save_report_markdown(request.label, document.text);
  // Unlike the scheduled run, a failed save ends the request here, before any post.
  if (!saved) return Error{saved.error()};
  ReportRunResult result;
  result.path = *saved;
  // Without a URL `webhook_ok` stays unset. A failed post is reported inside the result, and the
  // run still counts as successful because the file was saved.
  if (!utf8::trim(request.webhook_url).empty()) {
    const auto posted = deliver_report_webhook(request.id, request.webhook_url, document.text);
    result.webhook_ok = posted.ok();
    if (!posted) result.webhook_detail = posted.error();
  }
  return result;
}

}  // namespace korvane::insights
