/*
 * Builds the knowledge report in two stages: figures are gathered into one KnowledgeFigures value,
 * then rendered to Markdown without further I/O. build_knowledge_report drives it: it fixes the
 * period, lets the engine list the pages, counts them, adds question and contradiction figures,
 * and asks the engine for a paragraph last, since that prompt quotes the counts. A step that fails
 * leaves its optional empty and the renderer picks the fallback, so no error travels upward. The
 * state that outlives a run is the JSON map from report id to fresh count, exchanged by
 * swap_knowledge_count.
 */
#include "insights/knowledge_report.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "insights/digest.hpp"
#include "insights/reports.hpp"
#include "brain/usage.hpp"
#include "platform/date.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/keep_aside.hpp"

namespace korvane::insights {
namespace {

constexpr std::size_t kTopTypes = 5;

// A missing member and one that is not a string both give an empty view, so callers need no
// separate type check. The view points into `page` and is valid only while that value lives
// unchanged.
std::string_view text_member(const json& page, const char* key) {
  const auto it = page.find(key);
  if (it == page.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The result points into `list`, so the list must outlive it. Null means that neither accepted
// shape was found; an empty array is still returned as an array.
const json* page_array(const json& list) {
  if (list.is_array()) return &list;
  if (list.is_object()) {
    const auto it = list.find("pages");
    if (it != list.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

// Reads all or nothing: one value that is not an integer in range makes the whole map unreadable,
// so a damaged file is not taken for a shorter valid one.
std::optional<std::map<std::string, std::uint32_t>> counts_from(std::string_view bytes) {
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, std::uint32_t> counts;
  for (const auto& [id, value] : parsed->items()) {
    // The range check comes before the cast below, so 4294967295 is kept while 4294967296 or -1
    // refuses the file instead of wrapping to another count.
    const auto count = exact_integer(value, 0, std::numeric_limits<std::uint32_t>::max());
    if (!count) return std::nullopt;
    counts[id] = static_cast<std::uint32_t>(*count);
  }
  return counts;
}

}  // namespace

KnowledgePeriod knowledge_period(std::string_view frequency) {
  if (frequency == "daily") return {1, "heute"};
  return {7, "letzte 7 Tage"};
}

PageFigures count_pages(const json& list, std::string_view start_date) {
  PageFigures figures;
  const json* pages = page_array(list);
  if (!pages) return figures;
  // Clamped before the cast, because a larger size would otherwise wrap to a small total. Entries
  // that are not objects count here but not among the fresh pages.
  figures.total = static_cast<std::uint32_t>(std::min<std::size_t>(pages->size(), UINT32_MAX));
  std::map<std::string, std::uint32_t, std::less<>> types;
  for (const auto& page : *pages) {
    // Dates compare as bytes, which suits year-first text: with the start "2025-03-10",
    // "2025-03-10T08:00" is fresh because a longer text with the same beginning is greater, and
    // "2025-03-09T23:59" is not. A page without `updated_at` compares as empty and drops out for
    // any start date that is not empty.
    if (!page.is_object() || text_member(page, "updated_at") < start_date) continue;
    ++figures.fresh;
    std::string_view type = text_member(page, "type");
    if (type.empty()) type = "sonstiges";
    // The transparent comparator lets the view be looked up directly; a string is built only when
    // a type appears for the first time.
    auto it = types.find(type);
    if (it == types.end()) it = types.emplace(std::string(type), 0).first;
    ++it->second;
  }
  // The name order of the map is the tie-break. With idea 2, note 4, person 2 the sort below gives
  // note 4, idea 2, person 2.
  figures.top_types.assign(types.begin(), types.end());
  // The map is in name order already, so a stable sort by count keeps ties by name.
  std::stable_sort(figures.top_types.begin(), figures.top_types.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cut after sorting, so the types dropped are the lowest ranked. The guard matters: resize on a
  // shorter list would append empty types with count 0.
  if (figures.top_types.size() > kTopTypes) figures.top_types.resize(kTopTypes);
  return figures;
}

std::optional<PageFigures> page_figures_of(std::string_view output, std::string_view start_date) {
  // Output that parses as it stands is valid UTF-8 with JSON blanks around it: decoding and
  // trimming would give the same value, only slower.
  auto parsed = parse_json(output);
  // None from here differs from zero figures: output that is no JSON is reported as not available,
  // whereas JSON without a page list gives 0 pages.
  if (!parsed) parsed = parse_json(utf8::trim(utf8::decode_lossy(output)));
  if (!parsed) return std::nullopt;
  return count_pages(*parsed, start_date);
}

std::string knowledge_summary_prompt(std::string_view period_label, std::optional<std::uint32_t> fresh,
                                     std::uint32_t questions) {
  std::string prompt =
      "Fasse für einen kurzen Wissensbericht in EINEM Absatz (3-4 Sätze) zusammen, was sich in meinem "
      "Second Brain im Zeitraum (";
  prompt += period_label;
  prompt += ") inhaltlich getan hat. Kennzahlen als Kontext: ";
  // Without a page count the sentence carries words instead of a number, so the engine is not told
  // that 0 notes changed.
  prompt += fresh ? std::to_string(*fresh) : std::string("unbekannt viele");
  prompt += " Notizen neu/aktualisiert, " + std::to_string(questions) +
            " Fragen gestellt. Nenne 1-2 konkrete inhaltliche Entwicklungen aus den Notizen des "
            "Zeitraums. Gib NUR den Absatz aus.";
  return prompt;
}

std::string render_knowledge_report(std::string_view label, std::string_view period_label,
                                    const KnowledgeFigures& figures) {
  std::string doc = "# ";
  doc += label;
  doc += "\n\n## Kennzahlen (";
  doc += period_label;
  doc += ")\n\n";
  if (figures.pages) {
    doc += "- **Bestand:** " + std::to_string(figures.pages->total) + " Notizen\n";
    doc += "- **Neu/aktualisiert:** " + std::to_string(figures.pages->fresh);
    // The earlier count depends on the current one: it appears only inside the branch with page
    // figures, and is left out on a report's first run.
    if (figures.previous) doc += " (Vorperiode: " + std::to_string(*figures.previous) + ")";
    doc += "\n";
    if (!figures.pages->top_types.empty()) {
      doc += "- **Je Typ:** ";
      bool first = true;
      for (const auto& [type, count] : figures.pages->top_types) {
        if (!first) doc += " · ";
        first = false;
        doc += type + " " + std::to_string(count);
      }
      doc += "\n";
    }
  } else {
    doc += "- Bestand: nicht verfügbar\n- Neu/aktualisiert: nicht verfügbar\n";
  }
  doc += "- **Fragen aus der App:** " + std::to_string(figures.questions) + " (Vorperiode: " +
         std::to_string(figures.questions_before) + ")\n";
  if (figures.contradictions) {
    doc += "- **Offene Widersprüche:** " + std::to_string(*figures.contradictions) + "\n";
  } else {
    doc += "- Widersprüche: nicht verfügbar\n";
  }
  // Without a paragraph the heading goes too, so the document ends with the figures rather than an
  // empty section.
  if (figures.paragraph) doc += "\n## Das hat sich getan\n\n" + *figures.paragraph + "\n";
  return doc;
}

std::filesystem::path knowledge_counts_path() {
  return platform::app_dir(platform::AppDirKind::Data) / "wissensbericht-last.json";
}

// The old count is picked up inside the change step, between the read and the write of one update,
// so two runs with the same id cannot both replace the same earlier value. A failed write is only
// logged, and a count already picked up is still returned.
std::optional<std::uint32_t> swap_knowledge_count(const std::string& report_id, std::uint32_t count) {
  std::optional<std::uint32_t> previous;
  auto written = platform::update_document(
      knowledge_counts_path(),
      [](const platform::FileRead& current) -> std::optional<std::map<std::string, std::uint32_t>> {
        if (!current.bytes) return std::nullopt;
        return counts_from(*current.bytes);
      },
      [&](std::map<std::string, std::uint32_t>& map) {
        if (const auto it = map.find(report_id); it != map.end()) previous = it->second;
        map[report_id] = count;
      },
      [](const std::map<std::string, std::uint32_t>& map) {
        json document = json::object();
        for (const auto& [id, value] : map) document[id] = value;
        return dump_compact(document);
      });
  if (!written) {
    log_line("swap_knowledge_count", "wissensbericht-last.json not replaced", written.error());
  }
  return previous;
}

std::string build_knowledge_report(const std::string& report_id, std::string_view label,
                                   std::string_view frequency, const std::string& profile) {
  const auto period = knowledge_period(frequency);
  // For seven days the arguments are "-v-7d" and "+%F", which give the date seven days back. If
  // the date routine fails the start is empty, and no text compares less than that.
  const std::string start =
      platform::run_date({"-v-" + std::to_string(period.days) + "d", "+%F"}).value_or("");

  KnowledgeFigures figures;
  if (auto child = brain::spawn_engine(profile, {"--list-pages"})) {
    const auto ran = brain::collect_engine_output(*child);
    // A failed start, a failed collection, an unsuccessful exit status and unreadable output all
    // leave `pages` empty, and the report goes on.
    if (ran && ran->status.success()) figures.pages = page_figures_of(ran->out, start);
  }
  // The two question spans adjoin without overlapping: seven days pass 6 and 0, then 13 and 7; one
  // day passes 0 and 0, then 1 and 1.
  figures.questions = brain::count_usage_events(period.days - 1, 0);
  figures.questions_before = brain::count_usage_events(2 * period.days - 1, period.days);
  // The report's own brain, not the default one: another brain's figure would mislead.
  figures.contradictions = count_open_contradictions_in(profile);
  // Swapped only when pages were counted, so a failed listing does not overwrite the stored count.
  // Every build that gets this far replaces it, on request as well as on schedule, so the next
  // comparison is with the last such build.
  if (figures.pages) figures.previous = swap_knowledge_count(report_id, figures.pages->fresh);

  const std::optional<std::uint32_t> fresh =
      figures.pages ? std::optional<std::uint32_t>(figures.pages->fresh) : std::nullopt;
  if (auto output = run_think_question(profile, knowledge_summary_prompt(period.label, fresh, figures.questions))) {
    figures.paragraph = think_answer_text(*output);
  }
  return render_knowledge_report(label, period.label, figures);
}

}  // namespace korvane::insights
