// The push history's roads swept over its length, side by side: for histories of 1k, 10k, 100k
// and 1M entries (600 characters of text each, every 10th failed with retry material, every 50th
// deleted), and with KORVANE_BENCH_BIG=1 a 1 GB history (931,046 lines of about 1 KB and one of
// 100 MB), each round in a fresh process of its own:
//   first    the first `get_history` list (wall and CPU time of all threads, peak memory above
//            what the process held before, the answer's size)
//   held     what the process still holds once the answer is let go (RSS and PSS), as at start
//   again    `get_history` again, the history unchanged: the last answer let go, and held (as
//            the bridge holds a window's last one); and after one push appended
//   delete   `delete_history_entry` of the middle entry (wall, peak), and the list after it
//   figures  `get_history_figures`, the dashboard's figures at the start: first over the file
//            with nothing kept (the whole read the list does too), then again
// against references of the same round: a plain copy of the file (read, write, flush), and the
// page's own `JSON.parse` of the answer (node). Medians of the rounds with their spread
// (min-max), and the machine's load before each size. Not part of scripts/test:
//   cmake --preset release && cmake --build --preset release --target history_sweep_bench
//   build/release/bench/history_sweep_bench
// KORVANE_BENCH_SIZES=1000,10000 picks the sizes, KORVANE_BENCH_ROUNDS the rounds (3),
// KORVANE_BENCH_DIR the folder the histories are made in (the system's temporary folder).

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/history.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::json;
using korvane::capture::HistoryStore;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A field of /proc/self/status or smaps_rollup in MB ("VmRSS:", "Pss:").
double proc_mb(const char* file, const std::string& field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
double rss_mb() { return proc_mb("/proc/self/status", "VmRSS:"); }
double pss_mb() { return proc_mb("/proc/self/smaps_rollup", "Pss:"); }

// Memory let go is given back, and the peak starts again from what is held now.
double reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return rss_mb();
}
double peak_mb() { return proc_mb("/proc/self/status", "VmHWM:"); }

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A plain copy of the file beside it, flushed as a deletion's rewrite is; the copy is removed.
double plain_copy_ms(const fs::path& file) {
  const fs::path copy = file.string() + ".copy";
  const auto start = Clock::now();
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buffer(std::size_t{2} << 20);
  for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) std::abort();
      done += w;
    }
  }
  ::fsync(out);
  ::close(out);
  ::close(in);
  const double took = ms_since(start);
  fs::remove(copy);
  return took;
}

// The page's own parse of the answer in `file`: node's JSON.parse, the fastest of three, in ms.
double page_parse_ms(const fs::path& file) {
  const std::string script =
      "const t=require('fs').readFileSync(process.argv[1],'utf8');let best=1e9;"
      "for(let i=0;i<3;i++){const s=process.hrtime.bigint();JSON.parse(t);"
      "best=Math.min(best,Number(process.hrtime.bigint()-s)/1e6);}console.log(best);";
  const std::string command = "node -e \"" + script + "\" '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::atof(text) : 0;
}

// One round in this process: prints "name value" lines.
int run_round(const fs::path& dir) {
  const HistoryStore store(dir);
  std::map<std::string, double> out;
  double base = reset_peak();
  const double pss_before = pss_mb();
  auto start = Clock::now();
  double cpu = cpu_ms();
  auto answer = store.read_text();
  out["first_ms"] = ms_since(start);
  out["first_cpu_ms"] = cpu_ms() - cpu;
  out["first_peak_mb"] = peak_mb() - base;
  out["answer_mb"] = static_cast<double>(answer->size()) / 1e6;
  const fs::path answer_file = dir / "answer.json";
  std::ofstream(answer_file, std::ios::binary) << *answer;
  std::size_t lines = 0;
  {
    std::ifstream in(dir / "history.jsonl", std::ios::binary);
    std::vector<char> block(std::size_t{1} << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      lines += static_cast<std::size_t>(std::count(block.data(), block.data() + in.gcount(), '\n'));
    }
  }
  answer.reset();
  ::malloc_trim(0);
  out["held_rss_mb"] = rss_mb() - base;
  out["held_pss_mb"] = pss_mb() - pss_before;

  start = Clock::now();
  cpu = cpu_ms();
  answer = store.read_text();
  out["again_ms"] = ms_since(start);
  out["again_cpu_ms"] = cpu_ms() - cpu;
  answer.reset();

  // As the bridge holds the window's last answer: asked again unchanged, and after one push.
  answer = store.read_text();
  start = Clock::now();
  const std::size_t again_size = store.read_text()->size();
  out["held_again_ms"] = ms_since(start);
  out["held_again_mb"] = static_cast<double>(again_size) / 1e6;
  const json pushed = {{"event", "pushed"}, {"file", "/home/anna/neu.md"}, {"name", "neu.md"},
                       {"slug", "neu"}, {"method", "text"}, {"chars", 600}, {"content", std::string(600, 'y')}};
  (void)store.append(pushed, nullptr, "gbrain-default");
  start = Clock::now();
  cpu = cpu_ms();
  auto after_push = store.read_text();
  out["after_push_ms"] = ms_since(start);
  out["after_push_cpu_ms"] = cpu_ms() - cpu;
  after_push.reset();
  answer.reset();

  out["parse_ms"] = page_parse_ms(answer_file);
  fs::remove(answer_file);

  base = reset_peak();
  start = Clock::now();
  if (!store.mark_deleted(static_cast<std::uint64_t>(lines / 2))) out["delete_failed"] = 1;
  out["delete_ms"] = ms_since(start);
  out["delete_peak_mb"] = peak_mb() - base;
  start = Clock::now();
  answer = store.read_text();
  out["after_delete_ms"] = ms_since(start);
  answer.reset();
  out["copy_ms"] = plain_copy_ms(dir / "history.jsonl");

  // The same file under another path, so that nothing kept of it is used.
  const fs::path cold = dir / "figures";
  fs::create_directories(cold);
  fs::create_hard_link(dir / "history.jsonl", cold / "history.jsonl");
  {
    const HistoryStore fresh(cold);
    const auto now = korvane::capture::history_timestamp_now();
    start = Clock::now();
    cpu = cpu_ms();
    const json figures = fresh.figures(now);
    out["figures_first_ms"] = ms_since(start);
    out["figures_first_cpu_ms"] = cpu_ms() - cpu;
    out["figures_kb"] = static_cast<double>(korvane::dump_compact(figures).size()) / 1e3;
    start = Clock::now();
    (void)fresh.figures(now);
    out["figures_again_ms"] = ms_since(start);
  }
  fs::remove_all(cold);
  for (const auto& [name, value] : out) std::cout << name << ' ' << value << '\n';
  return 0;
}

// A history of `count` entries as the benches make them; with `big`, the 1 GB history instead.
void make_history(const fs::path& file, std::size_t count, bool big) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string text(big ? 780 : 600, 'x');
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const bool failed = i % 10 == 0;
    json event = {{"event", failed ? "failed" : "pushed"},
                  {"file", "/home/anna/Dokumente/Bericht " + n + ".pdf"},
                  {"name", "Bericht " + n + ".pdf"},
                  {"slug", "bericht-" + n},
                  {"method", "pdf"},
                  {"chars", text.size()},
                  {"content", "# Bericht " + n + "\n\n" + text}};
    if (failed && !big) {
      event["error"] = "GBrain nicht erreichbar";
      event["retry"] = {{"content", text}, {"slug", "bericht-" + n}};
    }
    json entry = korvane::capture::history_entry_for(event, nullptr, "gbrain-default",
                                                     1700000000000 + static_cast<std::uint64_t>(i));
    if (i % 50 == 0) entry["deleted"] = true;
    out << korvane::dump_compact(entry) << '\n';
    if (big && i == count / 2) {
      event["content"] = std::string(std::size_t{100} << 20, 'y');
      out << korvane::dump_compact(korvane::capture::history_entry_for(event, nullptr, "gbrain-default", 1)) << '\n';
    }
  }
}

struct Figure {
  std::vector<double> values;
  double median() const {
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
  std::string text(int precision = 0) const {
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(precision);
    out << median() << " (" << *low << "-" << *high << ")";
    return out.str();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--round") return run_round(argv[2]);
  const char* sizes_text = std::getenv("KORVANE_BENCH_SIZES");
  std::vector<std::size_t> sizes;
  std::stringstream list(sizes_text ? sizes_text : "1000,10000,100000,1000000");
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
  const bool big = std::getenv("KORVANE_BENCH_BIG") && std::string(std::getenv("KORVANE_BENCH_BIG")) == "1";
  if (big) sizes.push_back(0);
  const int rounds = std::getenv("KORVANE_BENCH_ROUNDS") ? std::atoi(std::getenv("KORVANE_BENCH_ROUNDS")) : 3;
  const fs::path base = std::getenv("KORVANE_BENCH_DIR") ? fs::path(std::getenv("KORVANE_BENCH_DIR"))
                                                        : fs::temp_directory_path();
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::cout << "history sweep, " << rounds << " rounds each, medians (min-max); times in ms, memory in MB\n";
  for (const std::size_t size : sizes) {
    const bool is_big = size == 0;
    const fs::path dir = base / ("korvane-history-sweep-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "history.jsonl";
    const fs::path pristine = dir / "pristine.jsonl";
    make_history(pristine, is_big ? 931046 : size, is_big);
    std::map<std::string, Figure> figures;
    const std::string load_before = load();
    for (int round = 0; round < rounds; ++round) {
      fs::copy_file(pristine, file, fs::copy_options::overwrite_existing);
      FILE* child = ::popen(("'" + self + "' --round '" + dir.string() + "'").c_str(), "r");
      char line[256];
      while (child && std::fgets(line, sizeof line, child)) {
        std::istringstream fields(line);
        std::string name;
        double value = 0;
        if (fields >> name >> value) figures[name].values.push_back(value);
      }
      if (child) ::pclose(child);
    }
    const double file_mb = static_cast<double>(fs::file_size(pristine)) / 1e6;
    fs::remove_all(dir);
    const auto ratio = [&](const char* a, const char* b) {
      const double under = figures[b].median();
      std::ostringstream out;
      out.precision(2);
      out << std::fixed << (under > 0 ? figures[a].median() / under : 0);
      return out.str();
    };
    std::cout << "\n" << (is_big ? std::string("1 GB history") : std::to_string(size) + " entries")
              << ": file " << static_cast<long>(file_mb) << " MB, answer " << figures["answer_mb"].text(1)
              << " MB, load before " << load_before << ", after " << load() << "\n"
              << "  first get_history   " << figures["first_ms"].text() << " ms, cpu "
              << figures["first_cpu_ms"].text() << " ms, peak +" << figures["first_peak_mb"].text() << " MB\n"
              << "  held after it       rss +" << figures["held_rss_mb"].text(1) << " MB, pss +"
              << figures["held_pss_mb"].text(1) << " MB\n"
              << "  again, unchanged    " << figures["again_ms"].text(1) << " ms, cpu "
              << figures["again_cpu_ms"].text(1) << " ms\n"
              << "  again, held         " << figures["held_again_ms"].text(2) << " ms (the last answer still held,\n"
              << "                      as the bridge holds it)\n"
              << "  after one push      " << figures["after_push_ms"].text(1) << " ms, cpu "
              << figures["after_push_cpu_ms"].text(1) << " ms\n"
              << "  page's JSON.parse   " << figures["parse_ms"].text(1) << " ms   (first cpu / parse "
              << ratio("first_cpu_ms", "parse_ms") << ", again cpu / parse " << ratio("again_cpu_ms", "parse_ms")
              << ", after a push cpu / parse " << ratio("after_push_cpu_ms", "parse_ms") << ")\n"
              << "  delete              " << figures["delete_ms"].text() << " ms, peak +"
              << figures["delete_peak_mb"].text() << " MB, list after it " << figures["after_delete_ms"].text(1)
              << " ms\n"
              << "  plain copy          " << figures["copy_ms"].text() << " ms   (delete / copy "
              << ratio("delete_ms", "copy_ms") << ")\n"
              << "  dashboard figures   " << figures["figures_first_ms"].text() << " ms first, cpu "
              << figures["figures_first_cpu_ms"].text() << " ms; again " << figures["figures_again_ms"].text(1)
              << " ms; answer " << figures["figures_kb"].text(1) << " KB\n";
    if (figures.count("delete_failed")) std::cout << "  a deletion FAILED\n";
    std::cout.flush();
  }
  return 0;
}
