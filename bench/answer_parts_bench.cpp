// A window's long kept value on the program's side: the list asked for again after a push (one
// entry more at its start) is compared with the kept one, which lies in memory (as a short value
// does) or only in its file (as a long one does once handed over), side by side in one run. The
// list is about 260 MB, a history of a million entries; KORVANE_BENCH_KEPT_MB sets another size.
// Each round hands over a fresh copy, so the kept text is never held by the bench itself.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/answer_parts.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::platform::AnswerParts;
using korvane::platform::KeptFiles;
using Clock = std::chrono::steady_clock;

std::size_t list_bytes() {
  const char* mb = std::getenv("KORVANE_BENCH_KEPT_MB");
  return (mb && *mb ? std::strtoull(mb, nullptr, 10) : 260) * 1000 * 1000;
}

std::string entry(std::size_t i) {
  return R"({"id":)" + std::to_string(i) +
         R"(,"name":"Bericht Grüße )" + std::to_string(i) + R"(.pdf","status":"ok","has_content":true})";
}

// The list before and after one push, newest first.
struct Lists {
  std::string before, after;
};
const Lists& lists() {
  static const Lists made = [] {
    Lists lists;
    const std::size_t size = list_bytes();
    std::vector<std::string> entries;
    std::size_t i = 0;
    for (std::size_t bytes = 0; bytes < size; bytes += entries.back().size() + 1) entries.push_back(entry(i++));
    lists.before = "[";
    for (std::size_t k = entries.size(); k-- > 0;) lists.before += entries[k] + (k > 0 ? "," : "");
    lists.before += "]";
    lists.after = "[" + entry(i) + "," + lists.before.substr(1);
    return lists;
  }();
  return made;
}

// Takes every part of the answer `header` names, as the page does.
void take_parts(AnswerParts& parts, const std::string& header) {
  if (header.rfind(R"({"parts":)", 0) != 0) return;
  const auto parsed = korvane::json::parse(header)["parts"];
  for (std::uint64_t i = 0; i < parsed["count"].get<std::uint64_t>(); ++i) {
    benchmark::DoNotOptimize(parts.part("main", parsed["id"].get<std::uint64_t>(), i));
  }
}

void BM_KeptCompare(benchmark::State& state) {
  const bool in_file = state.range(0) == 1;
  state.SetLabel(in_file ? "kept in its file" : "kept in memory");
  const fs::path folder = fs::temp_directory_path();
  std::vector<std::function<void()>> jobs;
  AnswerParts parts(korvane::platform::kAnswerPartBytes,
                    KeptFiles{in_file ? 1 : std::numeric_limits<std::size_t>::max(), folder,
                              [&](std::function<void()> job) { jobs.push_back(std::move(job)); }});
  const auto settle = [&] {
    for (auto& job : jobs) job();
    jobs.clear();
  };
  // The first value, and one built on it (which counts the first in memory once).
  for (const std::string* text : {&lists().before, &lists().after}) {
    take_parts(parts, parts.hand_over_value("main", std::make_shared<const std::string>(*text)));
    settle();
  }
  int round = 1;
  bool built = true;
  for (auto _ : state) {
    auto value = std::make_shared<const std::string>(round++ % 2 == 0 ? lists().after : lists().before);
    const auto start = Clock::now();
    const std::string header = parts.hand_over_value("main", std::move(value));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    built = built && header.find(R"("base":)") != std::string::npos;
    take_parts(parts, header);
    settle();
  }
  if (!built) state.SkipWithError("a value was not built on the kept one");
  state.counters["list_mb"] = static_cast<double>(lists().before.size()) / 1e6;
}
BENCHMARK(BM_KeptCompare)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
