// The insights' hourly and per-report work against what it cannot avoid: a report check that
// finds nothing due beside loading the same settings and last-run map; a year's usage total
// beside loading the usage document; the knowledge report's page counting beside parsing the
// same page list. Each pair runs in one process over the same files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "insights/knowledge_report.hpp"
#include "insights/report_records.hpp"
#include "insights/report_scheduler.hpp"
#include "brain/usage.hpp"
#include "platform/date.hpp"
#include "settings/storage.hpp"
#include "support/fake_shell.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::json;

// Only the first 200 of the 10,000 last-run ids belong to a report, since both are numbered from
// "bericht-0"; the rest just make the map larger to load.
constexpr int kReports = 200;
constexpr int kLastRunIds = 10000;
constexpr int kUsageDays = 365;
constexpr int kPages = 50000;

// Held as a static in prepare(), so the folder goes when the program exits rather than after one
// benchmark. The error_code overload keeps a failed removal from throwing out of the destructor,
// and an empty path, left when no folder was made, is skipped.
struct FolderRemover {
  fs::path path;
  ~FolderRemover() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is flushed and closed at the end of this statement, so the bytes can be
  // read by path as soon as the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Private XDG folders with the settings, the last-run map and the usage document, made once.
void prepare() {
  // Declared before `done` because the initializer below stores the folder's path in it.
  static FolderRemover remover;
  // A static's initializer runs once, so the first benchmark to call prepare() pays for the set-up
  // outside its timed loop and later calls reuse the same files.
  static const bool done = [] {
    std::string pattern = (fs::temp_directory_path() / "korvane-insights-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so from here on `pattern` holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    remover.path = pattern;
    // Set before any benchmark thread runs.
    ::setenv("XDG_CONFIG_HOME", (fs::path(pattern) / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(pattern) / "data").c_str(), 1);

    korvane::settings::Settings settings;
    const auto now = korvane::platform::current_date_inputs();
    const auto hour = std::stoi(korvane::platform::run_date_with({"+%H"}, now).value_or("0"));
    for (int i = 0; i < kReports; ++i) {
      korvane::settings::ScheduledReport report;
      report.id = "bericht-" + std::to_string(i);
      report.label = "Bericht " + std::to_string(i);
      report.question = "Was ist diese Woche bei Kunde " + std::to_string(i) + " passiert?";
      report.frequency = i % 2 ? "weekly" : "daily";
      report.weekday = static_cast<std::uint8_t>(i % 7 + 1);
      // The offset from the hour read above runs from 1 to 23 and so never wraps back onto it.
      // With hour 14, i = 0 gives 15, i = 9 gives 0, i = 22 gives 13, and i = 23 starts again at
      // 15.
      report.hour = static_cast<std::uint8_t>((hour + 1 + i % 23) % 24);  // never the current hour
      report.enabled = true;
      settings.scheduled_reports.push_back(report);
    }
    if (!korvane::settings::write_settings_file(settings)) std::abort();

    std::map<std::string, std::string> last_run;
    for (int i = 0; i < kLastRunIds; ++i) last_run["bericht-" + std::to_string(i)] = "2026-12-01";
    korvane::insights::write_reports_last_run(last_run);

    json usage = json::object();
    for (int d = 0; d < kUsageDays; ++d) {
      // Each day is counted back from the same `now`, so d = 0 is today and d = 364 the oldest
      // key. A day whose date call fails falls under the key "x".
      const auto day = korvane::platform::run_date_with({"-v-" + std::to_string(d) + "d", "+%F"}, now);
      usage[day.value_or("x")] = {{"fragen", d % 9 + 1}, {"dossier", d % 3}, {"chat", d % 5}};
    }
    write(korvane::brain::usage_stats_path(), korvane::dump_compact(usage));
    return true;
  }();
  (void)done;
}

const std::string& page_list() {
  static const std::string text = [] {
    json pages = json::array();
    const char* types[] = {"person", "projekt", "meeting", "notiz", "firma", "idee", "ort"};
    for (int i = 0; i < kPages; ++i) {
      // The month is padded by hand and the day stays between 10 and 19: i = 8 gives 2026-09-18, i
      // = 9 gives 2026-10-19.
      pages.push_back({{"slug", "seite-" + std::to_string(i)},
                       {"title", "Seite " + std::to_string(i)},
                       {"type", types[i % 7]},
                       {"updated_at", "2026-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) +
                                          "-1" + std::to_string(i % 10) + "T08:00:00Z"}});
    }
    return json{{"pages", pages}}.dump() + "\n";
  }();
  return text;
}

void BM_ReportCheckNoneDue(benchmark::State& state) {
  prepare();
  korvane::testing::FakeShell shell;
  for (auto _ : state) korvane::insights::report_check(shell, korvane::platform::current_date_inputs());
}
BENCHMARK(BM_ReportCheckNoneDue)->Unit(benchmark::kMillisecond);

void BM_LoadSettingsAndLastRun(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    auto settings = korvane::settings::load_settings();
    auto last_run = korvane::insights::read_reports_last_run();
    benchmark::DoNotOptimize(settings);
    benchmark::DoNotOptimize(last_run);
  }
}
BENCHMARK(BM_LoadSettingsAndLastRun)->Unit(benchmark::kMillisecond);

void BM_CountUsageYear(benchmark::State& state) {
  prepare();
  // The document holds days 0 to 364 back, so 364 is the age of its oldest entry.
  for (auto _ : state) benchmark::DoNotOptimize(korvane::brain::count_usage_events(364, 0));
}
BENCHMARK(BM_CountUsageYear)->Unit(benchmark::kMicrosecond);

void BM_LoadUsageStats(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    auto stats = korvane::brain::load_usage_stats();
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_LoadUsageStats)->Unit(benchmark::kMicrosecond);

void BM_KnowledgePageCounting(benchmark::State& state) {
  // Fetched before the loop so that building the 50,000 pages is not timed.
  const std::string& text = page_list();
  for (auto _ : state) {
    // The date falls inside the generated range: 20,835 pages are dated January to May, 29,165
    // June or later.
    auto figures = korvane::insights::page_figures_of(text, "2026-06-01");
    benchmark::DoNotOptimize(figures);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_KnowledgePageCounting)->Unit(benchmark::kMillisecond);

void BM_ParsePageList(benchmark::State& state) {
  const std::string& text = page_list();
  for (auto _ : state) {
    auto parsed = korvane::parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_ParsePageList)->Unit(benchmark::kMillisecond);

}  // namespace
