// A pasted screenshot reaches the program as a list of numbers in its bridge text. A 5 MB
// image read as the bridge reads it (straight into one byte buffer) next to the plain JSON
// reader's tree of the same text, each followed by the argument reader that hands the bytes to
// the analysis. Time per call, and the peak of heap bytes a call holds (counted by the
// allocation hooks below) per image byte.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/json.hpp"
#include "core/args.hpp"
#include "platform/bridge_message.hpp"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void count(long long delta) {
  const long long now = g_live.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

constexpr std::size_t kImageBytes = 5 * 1000 * 1000;

const std::string& bridge_text() {
  static const std::string text = [] {
    std::string out = R"({"command":"analyze_clipboard_image","args":{"bytes":[)";
    unsigned state = 12345;
    for (std::size_t i = 0; i < kImageBytes; ++i) {
      state = state * 1103515245u + 12345u;
      if (i) out += ',';
      out += std::to_string((state >> 16) & 0xFF);
    }
    out += "]}}";
    return out;
  }();
  return text;
}

template <class Read>
void measure(benchmark::State& state, Read read) {
  const std::string& text = bridge_text();
  long long worst = 0;
  for (auto _ : state) {
    const long long before = g_live.load();
    g_peak.store(before);
    auto bytes = read(text);
    if (bytes.size() != kImageBytes) state.SkipWithError("wrong byte count");
    benchmark::DoNotOptimize(bytes.data());
    worst = std::max(worst, g_peak.load() - before);
  }
  state.counters["peak_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["heap_per_image_byte"] = static_cast<double>(worst) / kImageBytes;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScreenshotBytesAsTheBridgeReadsThem(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto request = korvane::platform::parse_bridge_message(text);
    return korvane::core::ArgReader("analyze_clipboard_image", request->args).byte_list("bytes").value();
  });
}
BENCHMARK(BM_ScreenshotBytesAsTheBridgeReadsThem)->Unit(benchmark::kMillisecond);

void BM_ScreenshotBytesThroughAPlainTree(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto tree = korvane::parse_json(text);
    return korvane::core::ArgReader("analyze_clipboard_image", (*tree)["args"]).byte_list("bytes").value();
  });
}
BENCHMARK(BM_ScreenshotBytesThroughAPlainTree)->Unit(benchmark::kMillisecond);

}  // namespace

// Every heap allocation of the program passes here, so a call's peak can be read.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  count(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
