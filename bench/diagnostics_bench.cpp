// The diagnostics report over a long engine log: only its last 300 lines are shown, so the
// report's time and memory must follow those lines, not the log's size.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/diagnostics.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace korvane;

// A log of `range(0)` MiB of engine lines.
void BM_DiagnosticsOverALongLog(benchmark::State& state) {
  korvane::testing::ScopedTempDir folder;
  const auto log = folder.path() / "Vessik.log";
  {
    std::ofstream out(log, std::ios::binary);
    const std::string line =
        "2026-12-17 10:00:00 INFO push: extracted 12 pages from report.pdf in 1.2 s\n";
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    for (std::size_t written = 0; written < bytes; written += line.size()) out << line;
  }
  app::DiagnosticsSources sources;
  sources.configuration = [] { return Result<json>(json::object()); };
  sources.log_path = log;
  for (auto _ : state) {
    auto report = app::diagnostics_report(app::gather_diagnostics_facts(sources));
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_DiagnosticsOverALongLog)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
