// Relaying a data job's output: every line the engine prints is parsed and emitted as
// "data-event". An import of a large folder prints one progress line per file, so the relay must
// keep up with a bare line split and JSON parse of the same bytes (within about 1.5x).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "base/json.hpp"
#include "capture/data_jobs.hpp"
#include "platform/process.hpp"
#include "support/fake_shell.hpp"

namespace {

constexpr int kLines = 100000;

const std::string& job_output() {
  static const std::string bytes = [] {
    std::string out;
    for (int i = 0; i < kLines; ++i) {
      out += R"({"current":"Ordner/Unterordner/Notiz )" + std::to_string(i) +
             R"(.md","done":)" + std::to_string(i) + R"(,"event":"progress","phase":"import","total":100000})";
      out += '\n';
    }
    out += R"({"aborted":false,"empty":0,"event":"done","failed":0,"ok":100000})";
    out += '\n';
    return out;
  }();
  return bytes;
}

void BM_RelayDataEvents(benchmark::State& state) {
  const std::string& bytes = job_output();
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    std::thread writer([&bytes, fd = fds[1]] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    korvane::testing::FakeShell shell;
    korvane::platform::OutputPipe out(fds[0]);
    benchmark::DoNotOptimize(korvane::capture::relay_data_lines(shell, out));
    writer.join();
    if (shell.events.size() != kLines + 1) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * (kLines + 1));
}
BENCHMARK(BM_RelayDataEvents)->Unit(benchmark::kMillisecond);

// The floor: the same bytes split at line feeds and parsed, nothing else.
void BM_BareSplitAndParse(benchmark::State& state) {
  const std::string& bytes = job_output();
  for (auto _ : state) {
    std::size_t start = 0;
    int parsed = 0;
    while (start < bytes.size()) {
      const std::size_t end = bytes.find('\n', start);
      auto value = korvane::parse_json(std::string_view(bytes).substr(start, end - start));
      parsed += value.ok();
      benchmark::DoNotOptimize(value);
      start = end + 1;
    }
    if (parsed != kLines + 1) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * (kLines + 1));
}
BENCHMARK(BM_BareSplitAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
