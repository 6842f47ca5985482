#pragma once
/// The digest: a one-paragraph review of what reached the knowledge base in the last week (or
/// day), shown as a notification, posted to the digest webhook and exported as Markdown.
///
/// The summary counts the successful pushes of the history within the period before now and
/// names the two most used push methods; the composed text adds the engine's open contradictions
/// and the open follow-ups when the settings ask for them. The marker `digest-last-run` (Unix
/// seconds, data folder) is the only state: the scheduler's hourly check sends a digest once a
/// period has passed since it, and every check decides with one clock reading, which is also
/// the moment the marker gets. Safe from any thread; the calls that run the engine or post
/// block until those end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "capture/history.hpp"
#include "platform/shell.hpp"
#include "settings/settings.hpp"

namespace korvane::insights {

/// What the frequency text selects: exactly "daily" is the day, everything else the week.
struct DigestPeriod {
  std::int64_t seconds;
  const char* summary_word;   ///< "diese Woche" / "heute"
  const char* opening;        ///< "Diese Woche" / "Heute"
  const char* title_word;     ///< "Wochen" / "Tages"
};
DigestPeriod digest_period(std::string_view frequency);

std::filesystem::path digest_marker_path();
/// The marker's seconds; none when it is missing or not one signed 64-bit decimal number.
std::optional<std::int64_t> read_digest_last_run();
/// Writes `now` as the marker. Failures are silent.
void write_digest_last_run(std::int64_t now);

/// The summary line over history entries (the list form), or none when no note counts.
std::optional<std::string> digest_summary_line_of(const json& entries, std::string_view frequency,
                                                  std::int64_t now);
/// The same over a history store.
std::optional<std::string> digest_summary_line_in(const capture::HistoryStore& history,
                                                  std::string_view frequency, std::int64_t now);

/// The length of the array `contradictions` the engine answers for "--contradictions" in the
/// default knowledge base; none when the run fails or answers anything else. No time limit.
std::optional<std::size_t> count_open_contradictions();
/// The same in the knowledge base `profile`.
std::optional<std::size_t> count_open_contradictions_in(std::string_view profile);

/// The summary line with the parts that are present and not zero.
std::string compose_digest_parts(const std::string& summary, std::optional<std::size_t> contradictions,
                                 std::optional<std::size_t> followups);
/// The summary line with the contradiction and follow-up parts the settings switch on.
std::string compose_digest_text(const std::string& summary);

/// "**Korvane Rückblick**", two line feeds, the text, shortened for the webhook.
std::string digest_webhook_text(const std::string& digest);

/// One scheduler check at `now` (Unix seconds).
void digest_check(platform::Shell& shell, std::int64_t now);
/// Starts the scheduler's detached thread: a check every hour from one hour after the start.
void start_digest_scheduler(platform::Shell& shell);

/// The digest now: notified, the marker written, posted when a webhook is set; the text with
/// the webhook's outcome, or the nothing-new sentence.
std::string run_digest_now(platform::Shell& shell);
/// Writes "korvane-rueckblick-{secs}.md" into Downloads and gives its path.
Result<std::string> export_digest_markdown();
/// {enabled, last_run, frequency}.
ordered_json digest_status();

}  // namespace korvane::insights
