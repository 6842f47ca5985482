// The MCP HTTP server's output reader against a bare line-by-line read of the same stream: a
// child that writes 200 MB of lines to its standard error. The reader keeps only the line at
// hand (its memory does not grow with the stream) and should cost little more than the bare read.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "integrations/mcp_http.hpp"
#include "platform/process.hpp"

namespace {

using korvane::platform::Command;

constexpr long kBytes = 200L << 20;

// `head` copies lines of 100 bytes from a generator to standard error.
Command flood() {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "yes 'MCP-HTTP line of the stand-in server, written to its error output, "
                        "one after the other .....' | head -c " + std::to_string(kBytes) + " >&2"};
  command.out = korvane::platform::Stdio::Null;
  command.err = korvane::platform::Stdio::Pipe;
  return command;
}

using Clock = std::chrono::steady_clock;

// One pass of the reader over the flood; seconds.
double reader_pass() {
  auto child = korvane::platform::spawn(flood());
  if (!child) return -1;
  const auto start = Clock::now();
  auto pipe = child->take_error_output();
  std::string buffered;
  const int fd = pipe->release(buffered);
  auto slot = std::make_shared<korvane::integrations::BindErrorSlot>();
  std::size_t lines = 0;
  korvane::integrations::log_mcp_http_line(slot, 0, fd, std::move(buffered),
                                           [&lines](std::string_view) { ++lines; });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  child->wait();
  benchmark::DoNotOptimize(lines);
  return took;
}

// One bare line-by-line read of the same flood; seconds.
double bare_pass() {
  auto child = korvane::platform::spawn(flood());
  if (!child) return -1;
  const auto start = Clock::now();
  auto pipe = child->take_error_output();
  std::size_t lines = 0;
  while (auto line = pipe->read_line()) {
    ++lines;
    benchmark::DoNotOptimize(line->data());
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  child->wait();
  benchmark::DoNotOptimize(lines);
  return took;
}

void BM_McpHttpReader(benchmark::State& state) {
  for (auto _ : state) {
    if (reader_pass() < 0) return state.SkipWithError("spawn failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_McpHttpReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLineRead(benchmark::State& state) {
  for (auto _ : state) {
    if (bare_pass() < 0) return state.SkipWithError("spawn failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_BareLineRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in turn in the same run, so that the machine's load falls on both alike; the time of the
// reader against the bare read.
void BM_ReaderAgainstBareRead(benchmark::State& state) {
  double reader = 0, bare = 0;
  for (auto _ : state) {
    const double r = reader_pass(), b = bare_pass();
    if (r < 0 || b < 0) return state.SkipWithError("spawn failed");
    reader += r;
    bare += b;
    state.SetIterationTime(r + b);
  }
  state.counters["ratio_to_bare_read"] = reader / bare;
}
BENCHMARK(BM_ReaderAgainstBareRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
