#pragma once
/// The knowledge report: a short status document on the knowledge base itself, for report
/// definitions of the kind "knowledge". It counts the brain's pages and those added or changed in
/// the period (from the engine's page list), the note types among them, the questions asked in
/// the app (usage counters) and the open contradictions, and adds a paragraph the engine writes.
///
/// `wissensbericht-last.json` (data folder) keeps each report's last count of new or changed
/// pages, so the next run shows it as the previous period's. It is read, changed and written
/// under its document lock, atomically; an unreadable file is kept aside before it is replaced.
/// Safe from any thread; `build_knowledge_report` blocks for its engine runs (no time limit).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace korvane::insights {

/// What the page list says about the period.
struct PageFigures {
  std::uint32_t total = 0;
  std::uint32_t fresh = 0;  ///< updated on or after the start date
  /// The five most frequent types of the fresh pages, highest count first, ties by name.
  std::vector<std::pair<std::string, std::uint32_t>> top_types;
};

/// Every figure of one report; none where the figure is not available.
struct KnowledgeFigures {
  std::optional<PageFigures> pages;
  std::optional<std::uint32_t> previous;
  std::uint32_t questions = 0;
  std::uint32_t questions_before = 0;
  std::optional<std::size_t> contradictions;
  std::optional<std::string> paragraph;
};

/// The period a frequency selects: exactly "daily" is one day, everything else seven.
struct KnowledgePeriod {
  std::uint32_t days;
  const char* label;  ///< "heute" / "letzte 7 Tage"
};
KnowledgePeriod knowledge_period(std::string_view frequency);

/// The figures of one page list value (an array, or an object whose `pages` is one; anything
/// else has no pages). A page counts as fresh when its text `updated_at` is not less than
/// `start_date`; a missing or empty `type` counts as "sonstiges".
PageFigures count_pages(const json& list, std::string_view start_date);
/// The same over the engine's output; none when it is not one JSON value.
std::optional<PageFigures> page_figures_of(std::string_view output, std::string_view start_date);

/// The question handed to the engine for the paragraph.
std::string knowledge_summary_prompt(std::string_view period_label, std::optional<std::uint32_t> fresh,
                                     std::uint32_t questions);
/// The Markdown document.
std::string render_knowledge_report(std::string_view label, std::string_view period_label,
                                    const KnowledgeFigures& figures);

std::filesystem::path knowledge_counts_path();
/// Stores `count` for `report_id` and gives the count stored before, if any.
std::optional<std::uint32_t> swap_knowledge_count(const std::string& report_id, std::uint32_t count);

/// The report for `profile` over the period of `frequency`. Never fails: a missing figure gives
/// its fallback line.
std::string build_knowledge_report(const std::string& report_id, std::string_view label,
                                   std::string_view frequency, const std::string& profile);

}  // namespace korvane::insights
