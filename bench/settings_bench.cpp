// Loading and saving a large settings document: every background tick loads the settings afresh,
// so a load must stay cheap even with many profiles and templates.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

void BM_LoadSettings(benchmark::State& state) {
  BenchFolder folder;
  const auto file = folder.path / "settings.json";
  if (!write_settings_file_to(file, large_settings()).ok()) state.SkipWithError("save failed");
  for (auto _ : state) benchmark::DoNotOptimize(load_settings_from(file, fixed_source()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(file)));
}
BENCHMARK(BM_LoadSettings);

void BM_SaveSettings(benchmark::State& state) {
  BenchFolder folder;
  const auto file = folder.path / "settings.json";
  const Settings settings = large_settings();
  for (auto _ : state) {
    if (!write_settings_file_to(file, settings).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveSettings);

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
