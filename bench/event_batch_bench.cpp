// Engine events on their way to a listening page: a reader thread posts 200-byte events at
// 40,000 a second (the goal's flood), the main loop runs whenever it is woken, and each window
// gets its events as one batch per run. Measured here: events handed to the page's call per
// second, the calls made and the worst latency of an event from its post to that call, against
// the same flood sent one call per event. A batch goes out partway through a run once it is full
// or its oldest event waited long enough, and at the end of a run unless the last one went out
// only just before (then it waits for its time, as the Shell's timer makes it). The page's own handling of a batch is not
// part of this.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_batch.hpp"
#include "platform/event_hub.hpp"

namespace {

using korvane::json;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 200000;
constexpr int kPerMillisecond = 40;  // 40,000 a second

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A main loop on this thread: runs the queue when woken, until every event went out.
struct Loop {
  std::mutex lock;
  std::condition_variable woken;
  bool wake = false;
  void signal() {
    {
      std::lock_guard guard(lock);
      wake = true;
    }
    woken.notify_one();
  }
  void wait(Clock::duration at_most) {
    std::unique_lock guard(lock);
    woken.wait_for(guard, at_most, [this] { return wake; });
    wake = false;
  }
};

void flood(benchmark::State& state, bool batched) {
  const std::string filler(160, 'x');
  double total = 0, worst_ms = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    Loop loop;
    korvane::platform::MainLoopQueue queue([&loop] { loop.signal(); });
    std::int64_t oldest = -1;  // the post time of the oldest event in the batch, in ns
    int delivered = 0;
    korvane::platform::EventBatches batches([&](const std::string&, std::string events) {
      benchmark::DoNotOptimize(events.data());
      ++calls;
      const auto now = Clock::now().time_since_epoch().count();
      worst_ms = std::max(worst_ms, static_cast<double>(now - oldest) / 1e6);
      oldest = -1;
    });
    const auto deliver = korvane::platform::batched_delivery(queue, batches);
    korvane::platform::EventHub hub([&](const std::string& label, const std::string& event, const json& payload) {
      if (oldest < 0) oldest = payload["t"].get<std::int64_t>();
      ++delivered;
      if (batched) {
        deliver(label, event, payload);
      } else {
        batches.add(label, event, payload);
        batches.flush();
      }
    });
    hub.add_window("main");
    hub.listen("main", "engine-event", 1);
    const auto start = Clock::now();
    std::thread reader([&] {
      for (int i = 0; i < kEvents; ++i) {
        if (i % kPerMillisecond == 0) {
          std::this_thread::sleep_until(start + std::chrono::milliseconds(i / kPerMillisecond));
        }
        json payload = {{"event", "progress"}, {"n", i}, {"t", Clock::now().time_since_epoch().count()},
                        {"text", filler}};
        queue.post([&hub, payload = std::move(payload)] { hub.emit("engine-event", payload); });
      }
    });
    while (delivered < kEvents) {
      loop.wait(batches.empty() ? Clock::duration(std::chrono::milliseconds(10)) : batches.until_due());
      queue.run();
      if (!batched || batches.may_send_at_run_end()) batches.flush();
    }
    batches.flush();
    reader.join();
    total += seconds_since(start);
  }
  state.counters["events_per_s"] = kEvents * static_cast<double>(state.iterations()) / total;
  state.counters["page_calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["worst_latency_ms"] = worst_ms;
}

void BM_EventsBatched(benchmark::State& state) { flood(state, true); }
BENCHMARK(BM_EventsBatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EventsOneCallEach(benchmark::State& state) { flood(state, false); }
BENCHMARK(BM_EventsOneCallEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
