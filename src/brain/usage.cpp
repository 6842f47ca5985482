/*
 * Counts events per day and key in a JSON document and sums them over ranges of days. Recording
 * hands a read step, a change step and a write step to `platform::update_document`, while counting
 * loads the document afresh and keeps nothing between calls. Pruning and summing both walk the
 * ordered map by day text, which works because year-month-day texts sort in the order of their
 * dates.
 */
#include "brain/usage.hpp"

#include "platform/file_read.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/date.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/keep_aside.hpp"

namespace korvane::brain {
namespace {

using platform::FileRead;
using platform::read_whole_file;

constexpr std::int64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// All or nothing: one bad count or one day that is no object rejects the whole document, so no
// caller gets a partly read map.
std::optional<UsageStats> stats_from_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  UsageStats stats;
  for (const auto& [day, keys] : parsed->items()) {
    if (!keys.is_object()) return std::nullopt;
    auto& counts = stats[day];
    for (const auto& [key, count] : keys.items()) {
      auto value = exact_integer(count, 0, kMaxCount);
      if (!value) return std::nullopt;
      counts[key] = static_cast<std::uint32_t>(*value);
    }
  }
  return stats;
}

}  // namespace

std::filesystem::path usage_stats_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "usage-stats.json";
}

UsageStats load_usage_stats() {
  auto read = read_whole_file(usage_stats_path());
  if (!read.bytes) return {};
  return stats_from_text(*read.bytes).value_or(UsageStats{});
}

void record_usage_event(const std::string& key) {
  const auto today = platform::run_date({"+%F"});
  if (!today) return;

  // The folder may still be missing on a first run; the write makes it. Counts that do not
  // read are replaced only once their copy is kept.
  auto written = platform::update_document(
      usage_stats_path(),
      [](const platform::FileRead& current) -> std::optional<UsageStats> {
        if (!current.bytes) return std::nullopt;
        return stats_from_text(*current.bytes);
      },
      [&](UsageStats& stats) {
        auto& count = stats[*today][key];
        // A full count stays at 4294967295; one more step would wrap it to 0.
        if (count < kMaxCount) ++count;
        // `lower_bound` stops at the bound itself, so the day exactly 60 days back is kept.
        // Without a bound the pruning is skipped and the increment still stands.
        if (const auto bound = platform::run_date({"-v-60d", "+%F"})) {
          stats.erase(stats.begin(), stats.lower_bound(*bound));
        }
      },
      [](const UsageStats& stats) {
        json document = json::object();
        for (const auto& [day, counts] : stats) {
          // An explicit object keeps a day without counts as {}; a null there would make
          // `stats_from_text` reject the whole document on the next read.
          json& entry = document[day] = json::object();
          for (const auto& [name, value] : counts) entry[name] = value;
        }
        return dump_compact(document);
      });
  if (!written) {
    log_line("record_usage_event", "usage-stats.json not replaced", written.error());
  }
}

std::uint32_t sum_usage_between(const UsageStats& stats, const std::string& first_day,
                                const std::string& last_day) {
  if (last_day < first_day) return 0;
  std::uint64_t total = 0;
  for (auto it = stats.lower_bound(first_day); it != stats.end() && it->first <= last_day; ++it) {
    // A whole day is added before the cap is tested, which the 64-bit total leaves room for:
    // 4294967290 plus a day of 10 gives 4294967300, answered as 4294967295.
    for (const auto& [key, count] : it->second) total += count;
    if (total >= kMaxCount) return static_cast<std::uint32_t>(kMaxCount);
  }
  return static_cast<std::uint32_t>(total);
}

std::uint32_t count_usage_events(std::uint32_t from_days_ago, std::uint32_t to_days_ago) {
  const auto moment = platform::current_date_inputs();
  // The larger number belongs first: 6 and 0 cover seven days, while 0 and 6 put the first day
  // after the last and give 0.
  const auto first = platform::run_date_with({"-v-" + std::to_string(from_days_ago) + "d", "+%F"}, moment);
  const auto last = platform::run_date_with({"-v-" + std::to_string(to_days_ago) + "d", "+%F"}, moment);
  if (!first || !last) return 0;
  return sum_usage_between(load_usage_stats(), *first, *last);
}

}  // namespace korvane::brain
