// Cost of starting a child and collecting its output, the step every engine call pays.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace {

using korvane::platform::Command;
using korvane::platform::RunOptions;

void BM_SpawnTrue(benchmark::State& state) {
  Command command;
  command.program = "/bin/true";
  for (auto _ : state) {
    auto result = korvane::platform::run(command);
    if (!result || !result->status.success()) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond);

// A child that prints `range(0)` bytes: spawn, drain, reap.
void BM_SpawnAndReadOutput(benchmark::State& state) {
  Command command;
  command.program = "/bin/head";
  command.args = {"-c", std::to_string(state.range(0)), "/dev/zero"};
  for (auto _ : state) {
    auto result = korvane::platform::run(command);
    if (!result || result->out.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("short output");
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpawnAndReadOutput)->Arg(1024)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// Input through the child and back (cat), both directions at once.
void BM_RoundTripThroughCat(benchmark::State& state) {
  Command command;
  command.program = "/bin/cat";
  const std::string input(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto result = korvane::platform::run(command, RunOptions{.input = input, .timeout = {}});
    if (!result || result->out.size() != input.size()) state.SkipWithError("short output");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_RoundTripThroughCat)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// What an engine call costs before the engine does any work: the interpreter's start.
void BM_SpawnPython(benchmark::State& state) {
  auto python = korvane::platform::find_tool(korvane::platform::Tool::Python3);
  if (!python) {
    state.SkipWithError("python3 not found");
    return;
  }
  Command command;
  command.program = python->string();
  command.args = {"-c", "print('ok')"};
  for (auto _ : state) {
    auto result = korvane::platform::run(command);
    if (!result || result->out != "ok\n") state.SkipWithError("unexpected output");
  }
}
BENCHMARK(BM_SpawnPython)->Unit(benchmark::kMillisecond);

}  // namespace
