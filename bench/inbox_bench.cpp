// One idle pass of the inbox watcher: it runs every 2 seconds for the life of the program,
// loading the settings and listing every watch folder. Here 20 folders hold 1,000 entries each
// that stay where they are (subfolders and dot files); the pass is set against a bare
// load_settings of the same document. The pass lists every folder, as it does on a network or
// FUSE mount; with the watcher's memory of quiet folders (local file systems only) it is a stat
// per folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/state.hpp"
#include "config/app_config.hpp"
#include "core/handle.hpp"
#include "capture/inbox.hpp"
#include "settings/document.hpp"
#include "settings/storage.hpp"
#include "support/fake_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

const settings::DefaultsSource& fixed_source() {
  static const settings::DefaultsSource source{[] { return std::string("stdio:/opt/gbrain serve"); },
                                               [] { return fs::path("/home/bench"); }};
  return source;
}

struct WatchedFolders {
  fs::path root;
  fs::path settings_file;
  WatchedFolders() {
    std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    settings::Settings s = settings::default_settings(fixed_source());
    s.watch_folders.clear();
    for (int f = 0; f < 20; ++f) {
      const fs::path folder = root / ("watch-" + std::to_string(f));
      fs::create_directories(folder / capture::kImportSubfolder);
      for (int e = 0; e < 1000; ++e) {
        if (e % 2 == 0) {
          fs::create_directory(folder / ("ordner-" + std::to_string(e)));
        } else {
          std::ofstream(folder / (".versteckt-" + std::to_string(e))) << "x";
        }
      }
      s.watch_folders.push_back({folder.string(), f % 2 == 0, ""});
    }
    settings_file = root / "settings.json";
    if (!settings::write_settings_file_to(settings_file, s).ok()) std::abort();
  }
  ~WatchedFolders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

WatchedFolders& folders() {
  static WatchedFolders instance;
  return instance;
}

void BM_IdleInboxPass(benchmark::State& state) {
  WatchedFolders& watched = folders();
  testing::FakeShell shell;
  app::SharedState shared;
  const config::AppConfig config = config::create_generated_context().value();
  core::AppHandle app{shell, shared, config};
  for (auto _ : state) {
    const settings::Settings s = settings::load_settings_from(watched.settings_file, fixed_source());
    auto pass = capture::run_inbox_pass(app, s.watch_folders, capture::InboxClock::now());
    if (!pass.manual.empty() || !pass.auto_push.empty()) state.SkipWithError("a file moved");
  }
}
BENCHMARK(BM_IdleInboxPass)->Unit(benchmark::kMillisecond);

void BM_IdleInboxPassWithMemory(benchmark::State& state) {
  WatchedFolders& watched = folders();
  testing::FakeShell shell;
  app::SharedState shared;
  const config::AppConfig config = config::create_generated_context().value();
  core::AppHandle app{shell, shared, config};
  capture::InboxMemory memory;
  // Later than the folders' making, so that their times are trusted.
  const auto now = capture::InboxClock::now() + std::chrono::seconds(5);
  for (auto _ : state) {
    const settings::Settings s = settings::load_settings_from(watched.settings_file, fixed_source());
    auto pass = capture::run_inbox_pass(app, s.watch_folders, now, &memory);
    if (!pass.manual.empty() || !pass.auto_push.empty()) state.SkipWithError("a file moved");
  }
}
BENCHMARK(BM_IdleInboxPassWithMemory)->Unit(benchmark::kMillisecond);

void BM_LoadSettingsOfThePass(benchmark::State& state) {
  WatchedFolders& watched = folders();
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings::load_settings_from(watched.settings_file, fixed_source()));
  }
}
BENCHMARK(BM_LoadSettingsOfThePass)->Unit(benchmark::kMillisecond);

}  // namespace
