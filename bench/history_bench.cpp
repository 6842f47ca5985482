// Reading the push history: the dashboard and the history view ask for the whole list often,
// and the file only grows (deleted entries stay in it). A history of 100,000 entries with
// realistic contents (the extracted text of each push, retry material on failures) is read as
// `get_history` reads it, and one entry as the entry sheet fetches it. The digest's summary line
// reads the same history and should cost little more than the read itself.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/history.hpp"
#include "insights/digest.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::json;
using korvane::capture::HistoryStore;

constexpr int kEntries = 100000;

// Removes the data folder when the program ends.
struct FolderRemover {
  fs::path path;
  ~FolderRemover() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A data folder holding a history of `kEntries` lines (every 50th deleted), made once per run.
const fs::path& history_folder() {
  static FolderRemover remover;
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "korvane-history-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    remover.path = dir;
    std::ofstream out(dir / "history.jsonl", std::ios::binary);
    const std::string text(600, 'x');
    for (int i = 0; i < kEntries; ++i) {
      const std::string n = std::to_string(i);
      const bool failed = i % 10 == 0;
      json event = {{"event", failed ? "failed" : "pushed"},
                    {"file", "/home/anna/Dokumente/Bericht " + n + ".pdf"},
                    {"name", "Bericht " + n + ".pdf"},
                    {"slug", "bericht-" + n},
                    {"method", "pdf"},
                    {"chars", 600},
                    {"content", "# Bericht " + n + "\n\n" + text}};
      if (failed) {
        event["error"] = "GBrain nicht erreichbar";
        event["retry"] = {{"content", text}, {"slug", "bericht-" + n}};
      }
      json entry = korvane::capture::history_entry_for(event, nullptr, "gbrain-default",
                                                       1700000000000 + static_cast<std::uint64_t>(i));
      if (i % 50 == 0) entry["deleted"] = true;
      out << korvane::dump_compact(entry) << '\n';
    }
    return dir;
  }();
  return folder;
}

void BM_ReadHistory(benchmark::State& state) {
  const HistoryStore store(history_folder());
  std::size_t listed = 0;
  for (auto _ : state) {
    json list = store.read();
    listed = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

void BM_ReadHistoryEntry(benchmark::State& state) {
  const HistoryStore store(history_folder());
  for (auto _ : state) {
    auto entry = store.read_entry(kEntries - 1);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_ReadHistoryEntry)->Unit(benchmark::kMillisecond);

void BM_DigestSummaryLine(benchmark::State& state) {
  const HistoryStore store(history_folder());
  // A week that takes in every entry of the file.
  const std::int64_t now = 1700000000 + 3600;
  for (auto _ : state) {
    auto line = korvane::insights::digest_summary_line_in(store, "weekly", now);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DigestSummaryLine)->Unit(benchmark::kMillisecond);

}  // namespace
