// Reading the push history: the dashboard and the history view ask for the whole list often,
// and the file only grows (deleted entries stay in it). A history of 100,000 entries with
// realistic contents (the extracted text of each push, retry material on failures) is read as
// `get_history` reads it, and one entry as the entry sheet fetches it. The digest's summary line
// reads the same history and should cost little more than the read itself; the list read as a
// value is compared with the direct line-by-line read it replaced.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "capture/history.hpp"
#include "capture/json_lines.hpp"
#include "insights/digest.hpp"
#include "platform/atomic_file.hpp"
#include "platform/answer_parts.hpp"
#include "platform/file_read.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::json;
using korvane::capture::HistoryStore;

constexpr int kEntries = 100000;

// Removes the data folder when the program ends.
struct FolderRemover {
  fs::path path;
  ~FolderRemover() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A data folder holding a history of `kEntries` lines (every 50th deleted), made once per run.
const fs::path& history_folder() {
  static FolderRemover remover;
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "korvane-history-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    remover.path = dir;
    std::ofstream out(dir / "history.jsonl", std::ios::binary);
    const std::string text(600, 'x');
    for (int i = 0; i < kEntries; ++i) {
      const std::string n = std::to_string(i);
      const bool failed = i % 10 == 0;
      json event = {{"event", failed ? "failed" : "pushed"},
                    {"file", "/home/anna/Dokumente/Bericht " + n + ".pdf"},
                    {"name", "Bericht " + n + ".pdf"},
                    {"slug", "bericht-" + n},
                    {"method", "pdf"},
                    {"chars", 600},
                    {"content", "# Bericht " + n + "\n\n" + text}};
      if (failed) {
        event["error"] = "GBrain nicht erreichbar";
        event["retry"] = {{"content", text}, {"slug", "bericht-" + n}};
      }
      json entry = korvane::capture::history_entry_for(event, nullptr, "gbrain-default",
                                                       1700000000000 + static_cast<std::uint64_t>(i));
      if (i % 50 == 0) entry["deleted"] = true;
      out << korvane::dump_compact(entry) << '\n';
    }
    return dir;
  }();
  return folder;
}

// The second copy of the history, in a folder of its own: reading the two in turn, the list
// kept of one is never the other's.
const fs::path& second_history_folder() {
  static FolderRemover remover;
  static const fs::path dir = [] {
    const fs::path made = history_folder().string() + "-second";
    fs::create_directories(made);
    fs::copy_file(history_folder() / "history.jsonl", made / "history.jsonl",
                  fs::copy_options::overwrite_existing);
    remover.path = made;
    return made;
  }();
  return dir;
}

void BM_ReadHistory(benchmark::State& state) {
  const HistoryStore store(history_folder());
  std::size_t listed = 0;
  for (auto _ : state) {
    json list = store.read();
    listed = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The answer of `get_history` as the bridge takes it: the kept list text, held for the page's
// parts without a copy and built on what the window's page kept of the last one. Gives back
// that text.
std::shared_ptr<const std::string> history_answer(korvane::platform::AnswerParts& parts, const HistoryStore& store) {
  auto text = store.read_text();
  benchmark::DoNotOptimize(parts.hand_over_value("main", text));
  return text;
}

// A repeated `get_history` of an unchanged history, against a parse of its answer in the same
// run (a C++ parse into a value: slower than the page's own, so the ratio flatters nothing).
void BM_GetHistoryRepeated(benchmark::State& state) {
  const HistoryStore store(history_folder());
  korvane::platform::AnswerParts parts;
  (void)history_answer(parts, store);
  double answering = 0, parsing = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto answer = history_answer(parts, store);
    const double took = seconds_since(start);
    answering += took;
    state.SetIterationTime(took);
    start = Clock::now();
    benchmark::DoNotOptimize(json::parse(*answer));
    parsing += seconds_since(start);
  }
  state.counters["ratio_to_parse"] = answering / parsing;
}
BENCHMARK(BM_GetHistoryRepeated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The first read of a history, against a bare line-by-line parse of the same file that skips the
// values of `content` and `retry` (on one thread, as a plain reader would), and against the same
// read with its lines parsed on the caller's thread alone.
void BM_GetHistoryFirst(benchmark::State& state) {
  // Two copies, read in turn: the list kept of one is never the other's.
  const fs::path& second = second_history_folder();
  std::string bytes;
  {
    std::ifstream in(history_folder() / "history.jsonl", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (*HistoryStore(history_folder()).read_text() !=
      *HistoryStore(second, std::numeric_limits<std::size_t>::max()).read_text()) {
    state.SkipWithError("the read differs from the read on one thread");
  }
  // The two reads of a round take the two copies in turn, and take turns at going first.
  int turn = 0;
  double reading = 0, one_thread = 0, bare = 0;
  for (auto _ : state) {
    const bool alone_first = turn++ % 2 == 1;
    const HistoryStore store(alone_first ? second : history_folder());
    const HistoryStore alone(alone_first ? history_folder() : second, std::numeric_limits<std::size_t>::max());
    const auto read_alone = [&] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(alone.read_text());
      one_thread += seconds_since(start);
    };
    if (alone_first) read_alone();
    auto start = Clock::now();
    benchmark::DoNotOptimize(store.read_text());
    const double took = seconds_since(start);
    reading += took;
    state.SetIterationTime(took);
    if (!alone_first) read_alone();
    start = Clock::now();
    std::size_t at = 0, objects = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find('\n', at);
      if (end == std::string::npos) end = bytes.size();
      bool skip = false;
      const json::parser_callback_t drop = [&skip](int depth, json::parse_event_t event, json& parsed) {
        if (depth != 1) return true;
        if (event == json::parse_event_t::key) return !(skip = parsed == "content" || parsed == "retry");
        const bool starts = event == json::parse_event_t::value ||
                            event == json::parse_event_t::object_start ||
                            event == json::parse_event_t::array_start;
        if (skip && starts) return skip = false;
        return true;
      };
      const json value = json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end), drop, false);
      objects += value.is_object();
      at = end + 1;
    }
    bare += seconds_since(start);
    benchmark::DoNotOptimize(objects);
  }
  const auto per_read_ms = [&](double sum) { return sum * 1000 / static_cast<double>(state.iterations()); };
  state.counters["read_ms"] = per_read_ms(reading);
  state.counters["one_thread_ms"] = per_read_ms(one_thread);
  state.counters["bare_parse_ms"] = per_read_ms(bare);
  state.counters["ratio_to_bare_parse"] = reading / bare;
  state.counters["ratio_to_one_thread"] = reading / one_thread;
}
BENCHMARK(BM_GetHistoryFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// After one push appended: the backend's part of `get_history`, against the parse of that line
// plus the serialisation of the list (dumping the listed values) in the same run.
void BM_GetHistoryAfterAppend(benchmark::State& state) {
  const fs::path dir = history_folder().string() + "-append";
  fs::create_directories(dir);
  fs::copy_file(history_folder() / "history.jsonl", dir / "history.jsonl",
                fs::copy_options::overwrite_existing);
  FolderRemover remover{dir};
  const HistoryStore store(dir);
  const json list = store.read();
  const json event = {{"event", "pushed"}, {"file", "/home/anna/neu.md"}, {"name", "neu.md"},
                      {"slug", "neu"}, {"method", "text"}, {"chars", 600},
                      {"content", std::string(600, 'y')}};
  const std::string line = korvane::dump_compact(
      korvane::capture::history_entry_for(event, nullptr, "gbrain-default", 1800000000000));
  korvane::platform::AnswerParts parts;
  (void)history_answer(parts, store);
  double answering = 0, floor = 0;
  for (auto _ : state) {
    (void)store.append(event, nullptr, "gbrain-default");
    auto start = Clock::now();
    benchmark::DoNotOptimize(history_answer(parts, store));
    const double took = seconds_since(start);
    answering += took;
    state.SetIterationTime(took);
    start = Clock::now();
    benchmark::DoNotOptimize(json::parse(line));
    benchmark::DoNotOptimize(korvane::dump_compact(list));
    floor += seconds_since(start);
  }
  state.counters["ratio_to_line_and_dump"] = answering / floor;
}
BENCHMARK(BM_GetHistoryAfterAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadHistoryEntry(benchmark::State& state) {
  const HistoryStore store(history_folder());
  for (auto _ : state) {
    auto entry = store.read_entry(kEntries - 1);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_ReadHistoryEntry)->Unit(benchmark::kMillisecond);

// `read` as it was before the list was kept: the whole file parsed line by line on every call,
// newest first, deleted entries left out.
json direct_read(const HistoryStore& store) {
  json list = json::array();
  const fs::path path = store.path();
  auto lock = korvane::platform::lock_document(path);
  const auto read = korvane::platform::read_whole_file(path);
  if (!read.bytes) return list;
  const auto lines = korvane::capture::split_json_lines(*read.bytes);
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (auto entry = korvane::capture::history_list_entry(lines[i], i)) list.push_back(std::move(*entry));
  }
  return list;
}

// `read` (what the digest and the first-run hint count) against the direct read in the same
// run, the two taken in turn and in alternating order, so that neither always runs on the memory
// the other just freed. Repeated: the history unchanged since the last read, as between pushes.
// First: each read is of the other copy, so nothing kept helps.
void compare_with_direct_read(benchmark::State& state, bool repeated) {
  const HistoryStore one(history_folder());
  const HistoryStore other(second_history_folder());
  if (one.read() != direct_read(one)) state.SkipWithError("read differs from the direct read");
  int turn = 0;
  double reading = 0, direct = 0;
  const auto timed = [](double& sum, const auto& read) {
    const auto start = Clock::now();
    json list = read();
    const double took = seconds_since(start);
    benchmark::DoNotOptimize(list);
    sum += took;
    return took;
  };
  for (auto _ : state) {
    const bool direct_first = turn % 2 == 1;
    const HistoryStore& store = repeated || turn++ % 2 == 1 ? one : other;
    if (direct_first) timed(direct, [&] { return direct_read(store); });
    state.SetIterationTime(timed(reading, [&] { return store.read(); }));
    if (!direct_first) timed(direct, [&] { return direct_read(store); });
  }
  state.counters["read_ms"] = reading * 1000 / static_cast<double>(state.iterations());
  state.counters["direct_ms"] = direct * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio_to_direct_read"] = reading / direct;
}

void BM_ReadRepeatedAgainstDirectRead(benchmark::State& state) { compare_with_direct_read(state, true); }
BENCHMARK(BM_ReadRepeatedAgainstDirectRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_ReadFirstAgainstDirectRead(benchmark::State& state) { compare_with_direct_read(state, false); }
BENCHMARK(BM_ReadFirstAgainstDirectRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_DigestSummaryLine(benchmark::State& state) {
  const HistoryStore store(history_folder());
  // A week that takes in every entry of the file.
  const std::int64_t now = 1700000000 + 3600;
  for (auto _ : state) {
    auto line = korvane::insights::digest_summary_line_in(store, "weekly", now);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DigestSummaryLine)->Unit(benchmark::kMillisecond);

}  // namespace
