// The MCP HTTP server's output reader against a bare line-by-line read of the same stream: a
// child that writes 200 MB of lines to its standard error. The reader keeps only the line at
// hand (its memory does not grow with the stream) and should cost little more than the bare read.

#include <benchmark/benchmark.h>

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

void BM_McpHttpReader(benchmark::State& state) {
  for (auto _ : state) {
    auto child = korvane::platform::spawn(flood());
    if (!child) {
      state.SkipWithError("spawn failed");
      return;
    }
    auto pipe = child->take_error_output();
    std::string buffered;
    const int fd = pipe->release(buffered);
    auto slot = std::make_shared<korvane::integrations::BindErrorSlot>();
    std::size_t lines = 0;
    korvane::integrations::log_mcp_http_line(slot, 0, fd, std::move(buffered),
                                             [&lines](std::string_view) { ++lines; });
    child->wait();
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_McpHttpReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLineRead(benchmark::State& state) {
  for (auto _ : state) {
    auto child = korvane::platform::spawn(flood());
    if (!child) {
      state.SkipWithError("spawn failed");
      return;
    }
    auto pipe = child->take_error_output();
    std::size_t lines = 0;
    while (auto line = pipe->read_line()) {
      ++lines;
      benchmark::DoNotOptimize(line->data());
    }
    child->wait();
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_BareLineRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
