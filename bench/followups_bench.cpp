// Listing follow-ups: the dashboard asks for the open list whenever it shows, and the file is
// written by other programs, so it can grow large. A store of 10,000 items is listed as
// `followups_list` answers it, next to a bare parse of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "insights/followups.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::json;

constexpr int kItems = 10000;

struct FolderRemover {
  fs::path path;
  ~FolderRemover() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The data folder's followups.json, made once per run; its bytes.
const std::string& followups_bytes() {
  static FolderRemover remover;
  static const std::string bytes = [] {
    std::string pattern = (fs::temp_directory_path() / "korvane-followups-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    remover.path = pattern;
    // Set before any benchmark thread runs.
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    json items = json::array();
    for (int i = 0; i < kItems; ++i) {
      const std::string n = std::to_string(i);
      items.push_back({{"id", "fu-" + n},
                       {"slug", "meeting-" + n},
                       {"title", "Nachfassen zu Termin " + n},
                       {"text", "Angebot an Kunde " + n + " schicken und Rückmeldung einholen"},
                       {"due", "2025-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-15"},
                       {"created", "2025-01-01"},
                       {"status", i % 4 == 0 ? "done" : "open"},
                       {"notified", i % 3 == 0},
                       {"source", "notizen-app"}});
    }
    const std::string text = json{{"version", 1}, {"items", items}}.dump(2);
    fs::create_directories(fs::path(pattern) / "Korvane");
    std::ofstream(fs::path(pattern) / "Korvane" / "followups.json", std::ios::binary) << text;
    return text;
  }();
  return bytes;
}

void BM_FollowupsList(benchmark::State& state) {
  followups_bytes();
  for (auto _ : state) {
    auto list = korvane::insights::followups_list();
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FollowupsList)->Unit(benchmark::kMillisecond);

void BM_ParseFollowupsBytes(benchmark::State& state) {
  const std::string& bytes = followups_bytes();
  for (auto _ : state) {
    auto parsed = korvane::parse_json(bytes);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ParseFollowupsBytes)->Unit(benchmark::kMillisecond);

}  // namespace
