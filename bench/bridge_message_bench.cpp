// The bridge's own work for one page call, on the main loop before the reply goes: reading the
// message and encoding a small answer. A settled round trip spends a few hundred microseconds in
// all; what is measured here is the share that is the program's own.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/bridge_message.hpp"

namespace {

using korvane::ordered_json;

void BM_ParseSmallMessage(benchmark::State& state) {
  const std::string text = R"({"command":"app.version","args":{}})";
  for (auto _ : state) {
    auto request = korvane::platform::parse_bridge_message(text);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_ParseSmallMessage);

void BM_ParseMessageWithArgs(benchmark::State& state) {
  const std::string text =
      R"({"command":"get_history","args":{"limit":50,"filter":{"status":"ok","text":"notes"},"ids":[1,2,3]}})";
  for (auto _ : state) {
    auto request = korvane::platform::parse_bridge_message(text);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_ParseMessageWithArgs);

void BM_EncodeSmallAnswer(benchmark::State& state) {
  const ordered_json value = "0.9.0";
  for (auto _ : state) {
    auto text = korvane::platform::encode_bridge_answer(korvane::Result<ordered_json>(value));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EncodeSmallAnswer);

}  // namespace
