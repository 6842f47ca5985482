#pragma once
/// Daily usage counters in `usage-stats.json` (data folder): how often the user asked a
/// question or a dossier, per local calendar day and key.
///
/// The document is one compact JSON object {day: {key: count}}; days come from `run_date`
/// ("+%F"), so when the date program gives nothing no event is recorded. Each event also drops
/// the days before the date 60 days back. Writes are atomic and serialised by one lock, so
/// overlapping events neither lose an increment nor leave a mixed file. A document that does not
/// read is kept aside as `usage-stats.json.invalid` before an event replaces it; when that copy
/// cannot be written, the document stays as it is and a log line says so.
/// Safe from any thread; `record_usage_event` blocks on file work, so callers that must not wait
/// hand it to a thread of their own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace korvane::brain {

/// Day text to key to count.
using UsageStats = std::map<std::string, std::map<std::string, std::uint32_t>>;

/// The data folder joined with "usage-stats.json".
std::filesystem::path usage_stats_path();

/// The stored counters; a missing, unreadable or malformed document (wrong shape, a count that
/// is negative, fractional or above 4294967295) gives an empty map. Never fails.
UsageStats load_usage_stats();

/// Adds one to today's count of `key` and prunes old days. Every failure is silent.
void record_usage_event(const std::string& key);

/// The sum over every key of the days from `from_days_ago` to `to_days_ago` days back, both
/// included (0 is today). 0 when either date is unavailable or the range is empty; the sum stops
/// at 4294967295. Both dates come from one clock reading.
std::uint32_t count_usage_events(std::uint32_t from_days_ago, std::uint32_t to_days_ago);
/// The same sum over given counters and day texts.
std::uint32_t sum_usage_between(const UsageStats& stats, const std::string& first_day,
                                const std::string& last_day);

}  // namespace korvane::brain
