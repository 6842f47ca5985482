// The SHA-256 check of a downloaded file, streamed in pieces as the download routine does it,
// against the system's sha256sum on the same file in the same run. The file is 1 GiB unless
// KORVANE_BENCH_DIGEST_MB says otherwise; peak_rss_mb shows that memory does not grow with it.
//
// And a whole model download: a 256 MiB GGUF file (KORVANE_BENCH_MODEL_MB) fetched from the
// local stand-in host by the download routine, with the hub's digest checked while it streams,
// against a plain `curl -o` of the same file in the same run. The routine should cost at most
// 1.2 times the plain fetch, with flat memory.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "runtime/digest.hpp"
#include "runtime/download.hpp"
#include "runtime/llama.hpp"
#include "support/fake_shell.hpp"
#include "support/speech_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& big_file() {
  static const fs::path path = [] {
    const char* mb_text = std::getenv("KORVANE_BENCH_DIGEST_MB");
    const std::size_t mb = mb_text != nullptr ? std::strtoul(mb_text, nullptr, 10) : 1024;
    auto file = fs::temp_directory_path() / ("korvane-digest-bench-" + std::to_string(::getpid()));
    std::ofstream out(file, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t i = 0; i < mb; ++i) {
      for (std::size_t j = 0; j < piece.size(); j += 64) piece[j] = static_cast<char>(i + j);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove(fs::temp_directory_path() / ("korvane-digest-bench-" + std::to_string(::getpid())), ec);
    });
    return file;
  }();
  return path;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_StreamedSha256(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    korvane::runtime::FileDigest digest;
    if (!digest.catch_up(file).ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(digest.hex());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_StreamedSha256)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256sum(benchmark::State& state) {
  const auto& file = big_file();
  korvane::platform::Command command;
  command.program = "sha256sum";
  command.args = {file.string()};
  for (auto _ : state) {
    auto ran = korvane::platform::run(command);
    if (!ran.ok() || !ran->status.success()) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

// The served folder: the model and its digest as the hub's header names it.
struct ModelHost {
  fs::path root = fs::temp_directory_path() / ("korvane-model-bench-" + std::to_string(::getpid()));
  std::optional<korvane::testing::DownloadServer> server;

  ModelHost() {
    const char* mb_text = std::getenv("KORVANE_BENCH_MODEL_MB");
    const std::size_t mb = mb_text != nullptr ? std::strtoul(mb_text, nullptr, 10) : 256;
    fs::create_directories(root);
    const auto model = root / "bge-m3-Q4_K_M.gguf";
    {
      std::ofstream out(model, std::ios::binary);
      std::string piece(1 << 20, '\0');
      for (std::size_t i = 0; i < mb; ++i) {
        for (std::size_t j = 0; j < piece.size(); j += 64) piece[j] = static_cast<char>(i * 7 + j);
        if (i == 0) piece.replace(0, 4, "GGUF");
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
    }
    std::ofstream(root / "bge-m3-Q4_K_M.gguf.sha256") << korvane::runtime::sha256_file(model).value();
    server.emplace(root);
  }
  ~ModelHost() {
    server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string url() const { return server->url("/redirect/gpustack/bge-m3-GGUF/resolve/main/bge-m3-Q4_K_M.gguf"); }
  std::int64_t size() const { return static_cast<std::int64_t>(fs::file_size(root / "bge-m3-Q4_K_M.gguf")); }
  fs::path target() const { return root / "out" / "bge-m3.gguf"; }
};

ModelHost& model_host() {
  static ModelHost host;
  return host;
}

void BM_CheckedModelDownload(benchmark::State& state) {
  auto& host = model_host();
  korvane::testing::FakeShell shell;
  korvane::runtime::DownloadCheck check;
  check.digest_from_headers = true;
  check.integrity = korvane::runtime::has_gguf_magic;
  for (auto _ : state) {
    fs::remove(host.target());
    auto fetched = korvane::runtime::curl_download(shell, "local-search-progress", host.url(),
                                                   host.target(), "embed", "bench", check);
    if (!fetched.ok()) state.SkipWithError(fetched.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * host.size());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CheckedModelDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainCurlDownload(benchmark::State& state) {
  auto& host = model_host();
  korvane::platform::Command command;
  command.program = "curl";
  command.args = {"-fsSL", host.url(), "-o", host.target().string()};
  fs::create_directories(host.target().parent_path());
  for (auto _ : state) {
    fs::remove(host.target());
    auto ran = korvane::platform::run(command);
    if (!ran.ok() || !ran->status.success()) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * host.size());
}
BENCHMARK(BM_PlainCurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
