// The uninstaller's walk over a large local brain against `rm -rf` of an identical copy: the
// walk that never follows links should cost at most about 1.5 times as much.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/process.hpp"
#include "platform/remove_tree.hpp"

namespace {

namespace fs = std::filesystem;

// 100,000 small files in 100 folders, with a link among them.
void make_tree(const fs::path& root) {
  for (int d = 0; d < 100; ++d) {
    const auto folder = root / ("d" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 1000; ++f) {
      FILE* file = std::fopen((folder / ("f" + std::to_string(f) + ".md")).c_str(), "wb");
      std::fputs("x", file);
      std::fclose(file);
    }
  }
  fs::create_directory_symlink("/usr", root / "link");
}

fs::path bench_root(const char* name) {
  return fs::temp_directory_path() / (std::string("korvane-bench-") + name + "-" + std::to_string(::getpid()));
}

void BM_RemoveTree(benchmark::State& state) {
  const auto root = bench_root("walk");
  for (auto _ : state) {
    state.PauseTiming();
    make_tree(root);
    state.ResumeTiming();
    auto removed = korvane::platform::remove_tree(root);
    if (!removed) state.SkipWithError(removed.error().c_str());
  }
}
BENCHMARK(BM_RemoveTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RmRf(benchmark::State& state) {
  const auto root = bench_root("rm");
  korvane::platform::Command command;
  command.program = "rm";
  command.args = {"-rf", root.string()};
  for (auto _ : state) {
    state.PauseTiming();
    make_tree(root);
    state.ResumeTiming();
    auto ran = korvane::platform::run(command);
    if (!ran || !ran->status.success()) state.SkipWithError("rm failed");
  }
}
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
