// The engine line reader against a plain memchr scan of the same bytes, both reading the same
// stream from a pipe in 64 KiB reads, measured in the same run. The "ratio" counter is the
// reader's time over the scan's.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using korvane::platform::OutputPipe;

constexpr std::size_t kStreamBytes = std::size_t{1} << 30;  // 1 GiB

// Writes `block` again and again until `total` bytes went out, then closes the pipe.
struct Feeder {
  int read_fd = -1;
  std::thread writer;
  Feeder(const std::string& block, std::size_t total) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_fd = fds[0];
    writer = std::thread([fd = fds[1], &block, total] {
      for (std::size_t sent = 0; sent < total;) {
        const std::size_t part = std::min(block.size(), total - sent);
        const ssize_t n = ::write(fd, block.data(), part);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~Feeder() { writer.join(); }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the stream in 64 KiB reads and looks at every byte for a line feed.
double memchr_pass(const std::string& block, std::size_t total, std::size_t& lines) {
  Feeder feeder(block, total);
  const auto start = Clock::now();
  static char buffer[65536];
  lines = 0;
  for (;;) {
    const ssize_t n = ::read(feeder.read_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    const char* at = buffer;
    const char* end = buffer + n;
    while (const void* hit = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(hit) + 1;
    }
  }
  const double took = seconds_since(start);
  ::close(feeder.read_fd);
  return took;
}

double reader_pass(const std::string& block, std::size_t total, std::size_t max_line,
                   std::size_t& lines) {
  Feeder feeder(block, total);
  const auto start = Clock::now();
  OutputPipe pipe(feeder.read_fd, max_line);
  lines = 0;
  while (auto line = pipe.read_line()) {
    benchmark::DoNotOptimize(line->data());
    ++lines;
  }
  return seconds_since(start);
}

void compare(benchmark::State& state, const std::string& block, std::size_t total,
             std::size_t max_line) {
  double scan = 0, reader = 0;
  for (auto _ : state) {
    std::size_t scanned_lines = 0, read_lines = 0;
    scan += memchr_pass(block, total, scanned_lines);
    const double took = reader_pass(block, total, max_line, read_lines);
    reader += took;
    state.SetIterationTime(took);
    if (read_lines == 0 || (scanned_lines != read_lines && scanned_lines + 1 != read_lines)) {
      state.SkipWithError("the reader saw other lines than the scan");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["memchr_s"] = scan / static_cast<double>(state.iterations());
  state.counters["reader_s"] = reader / static_cast<double>(state.iterations());
  state.counters["ratio"] = scan > 0 ? reader / scan : 0;
}

// 1 GiB of lines of 100 bytes.
void BM_LineReader_ShortLines(benchmark::State& state) {
  std::string block;
  for (int i = 0; i < 65536; ++i) block += std::string(99, 'x') + "\n";
  compare(state, block, kStreamBytes, korvane::platform::kMaxLineBytes);
}
BENCHMARK(BM_LineReader_ShortLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One line of 64 MiB (read whole: the limit is raised for it).
void BM_LineReader_OneLongLine(benchmark::State& state) {
  constexpr std::size_t kLine = std::size_t{64} << 20;
  std::string block(kLine - 1, 'x');
  block += "\n";
  compare(state, block, kLine, kLine);
}
BENCHMARK(BM_LineReader_OneLongLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
