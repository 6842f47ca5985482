#pragma once
/// The one-time aha offer: once the user has worked with the program for two weeks, or has 50
/// successful pushes in the history, the dashboard offers example questions the engine makes for
/// a knowledge base, until the offer is dismissed.
///
/// Two markers in the data folder hold the state: `aha-first-seen` (the local date of the first
/// run, written once at set-up) and `aha-done` (any entry of that name, written by the
/// dismissal). Both are written atomically; read and write failures are silent. Dates come from
/// `run_date`. Safe from any thread; `aha_questions` blocks while the engine runs (no time limit).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace korvane::insights {

inline constexpr std::size_t kAhaPushThreshold = 50;

std::filesystem::path aha_first_seen_path();
std::filesystem::path aha_done_path();

/// Writes today's date as the first-seen marker unless an entry of that name exists already or
/// no date is available.
void record_aha_first_seen();

/// The decision: not dismissed, and either `ok_pushes` reaches the threshold or the first-seen
/// date (compared as text) is not after `cutoff`. No cutoff: never due.
bool aha_due(bool done, const std::optional<std::string>& first_seen,
             const std::optional<std::string>& cutoff, std::size_t ok_pushes);

/// {eligible}: the decision for now, the cutoff being the date 14 days back.
ordered_json aha_status();
/// Writes "1" as `aha-done`; failures are silent.
void aha_dismiss();
/// The engine's answer for "--aha-questions 5" in `profile`, unchanged; a failed start or an
/// output that is not one JSON value gives the engine's error text.
Result<json> aha_questions(const std::string& profile);

}  // namespace korvane::insights
