// Loading and saving a large settings document: every background tick loads the settings afresh,
// so a load must stay cheap even with many profiles and templates.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "settings/document.hpp"
#include "settings/storage.hpp"

namespace {

using namespace korvane::settings;

const DefaultsSource& fixed_source() {
  static const DefaultsSource source{[] { return std::string("stdio:/opt/gbrain serve"); },
                                     [] { return std::filesystem::path("/home/bench"); }};
  return source;
}

// 50 knowledge-base profiles and 100 templates (50 questions, 50 drafts), with endpoints.
Settings large_settings() {
  Settings settings = default_settings(fixed_source());
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    settings.gbrain_profiles.push_back({"brain-" + n, "Brain " + n, "https://brain" + n + ".example.com/mcp",
                                        "token-" + n, "", "api_key", "", "", "", i % 2 == 0});
    settings.question_templates.push_back({"Frage " + n, "Was hat sich bei Thema " + n + " geändert?"});
    settings.draft_templates.push_back(
        {"draft-" + n, "Vorlage " + n, "# [Titel]\n\n## Ziel\n[Ziel]\n\n## Schritte\n- [Schritt]\n"});
  }
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    settings.ai_endpoints.push_back({"endpoint-" + n, "Endpoint " + n, i % 2 ? "claude" : "azure",
                                     "https://ai" + n + ".example.com", "key-" + n, "", "model-" + n});
  }
  return settings;
}

struct BenchFolder {
  std::filesystem::path path;
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Loads of an unchanged document, as every background tick and every settings view does.
void BM_LoadSettings(benchmark::State& state) {
  BenchFolder folder;
  const auto file = folder.path / "settings.json";
  if (!write_settings_file_to(file, large_settings()).ok()) state.SkipWithError("save failed");
  for (auto _ : state) benchmark::DoNotOptimize(load_settings_from(file, fixed_source()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(file)));
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

// The floor of a save: the same bytes written to a fresh file and synced, as the save must.
double plain_synced_write(const std::filesystem::path& file, const std::string& bytes) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0) {
    std::abort();
  }
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round saves the document and, for comparison, writes and syncs the same bytes plainly;
// "over_sync_ms" is what the save costs beyond that.
void BM_SaveSettings(benchmark::State& state) {
  BenchFolder folder;
  const auto file = folder.path / "settings.json";
  const Settings settings = large_settings();
  const std::string bytes = settings_document_text(settings);
  double saves = 0, syncs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!write_settings_file_to(file, settings).ok()) state.SkipWithError("save failed");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    saves += took;
    state.SetIterationTime(took);
    syncs += plain_synced_write(folder.path / "plain.json", bytes);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["save_ms"] = saves / n * 1e3;
  state.counters["sync_ms"] = syncs / n * 1e3;
  state.counters["over_sync_ms"] = (saves - syncs) / n * 1e3;
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SaveSettings)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadSettingsText(benchmark::State& state) {
  const std::string text = settings_document_text(large_settings());
  for (auto _ : state) benchmark::DoNotOptimize(settings_from_document_text(text, fixed_source()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadSettingsText);

void BM_WriteSettingsText(benchmark::State& state) {
  const Settings settings = large_settings();
  for (auto _ : state) benchmark::DoNotOptimize(settings_document_text(settings));
}
BENCHMARK(BM_WriteSettingsText);

}  // namespace
