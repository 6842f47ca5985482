#pragma once
/// The dream cycle: GBrain's "dream" command run against the local knowledge base, on request
/// (a real run or a dry run) and by an hourly scheduler once the user has switched it on.
///
/// The marker `dream-last-run` (Unix seconds, data folder, written atomically) holds the end of
/// the last real run, a failed one included, and is the only state; dry runs never touch it. The
/// scheduler runs the cycle when the last run lies 72,000 s back or there is none; each check
/// reads the clock once. Runs go one at a time: a run that finds another one going (requested
/// or scheduled) waits for it to end, and the scheduler decides whether its run is due only
/// once it holds the turn, so it never repeats a run that just ended. Every call blocks its
/// thread while GBrain runs, without a time limit; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/onboarding.hpp"
#include "settings/settings.hpp"

namespace korvane::insights {

inline constexpr std::int64_t kDreamMinimumGap = 72000;

/// Where the dream finds the machine, the settings and the clock; the default is the program's.
struct DreamSite {
  runtime::Discovery discovery = runtime::system_discovery();
  std::function<settings::Settings()> load_settings;  ///< empty: `settings::load_settings`
  std::function<std::int64_t()> now;                   ///< empty: the system clock's seconds
};

std::filesystem::path dream_marker_path();
/// The marker's seconds; none when it is missing or not one signed 64-bit decimal number.
std::optional<std::int64_t> read_dream_last_run();

/// The child's PATH: `HOME` + "/.bun/bin:" + `PATH` of the program's environment, each empty
/// when unset or not UTF-8.
std::string dream_path_value(const runtime::Discovery& d);

/// The answer for GBrain's standard output: its last six lines in GBrain's order joined with
/// "\n" (line ends "\n" or "\r\n"), or "Dream-Cycle abgeschlossen." when there is none.
std::string dream_output_text(std::string_view out);

/// One run of "dream --json" (with "--dry-run"). Errors: "Kein lokales GBrain gefunden.",
/// "gbrain-Aufruf nicht startbar: …", "gbrain dream: …" (no start), or the first 400 characters
/// of GBrain's trimmed standard error after a failure status.
Result<std::string> run_dream(const DreamSite& site, bool dry_run);

/// {available, enabled, last_run}.
ordered_json dream_status(const DreamSite& site);

/// Whether the scheduler runs the cycle now.
bool dream_due(bool enabled, bool available, std::optional<std::int64_t> last_run, std::int64_t now);

/// One scheduled check: a real run when it is due; its result is dropped.
void dream_check(const DreamSite& site);
/// Starts the scheduler's detached thread: a check every hour from one hour after the start.
void start_dream_scheduler();

}  // namespace korvane::insights
