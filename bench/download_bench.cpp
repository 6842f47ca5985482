// The SHA-256 check of a downloaded file, streamed in pieces as the download routine does it,
// against the system's sha256sum on the same file in the same run. The file is 1 GiB unless
// KORVANE_BENCH_DIGEST_MB says otherwise; peak_rss_mb shows that memory does not grow with it.
//
// And a whole checked download (as a runtime archive is fetched: HTTPS from the local test
// server, digest computed while it streams, then renamed) against a plain `curl -o` of the same
// file in the same run; 100 MiB unless KORVANE_BENCH_DOWNLOAD_MB says otherwise. The target is
// at most 1.2x the curl time, and rss_growth_mb below 8.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "runtime/digest.hpp"
#include "runtime/download.hpp"
#include "support/fake_shell.hpp"
#include "support/fixtures.hpp"
#include "support/updater_fixtures.hpp"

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

// The local HTTPS server with one big file, for the whole run.
struct Served {
  korvane::testing::ScopedTempDir dir;
  fs::path root = dir.path() / "root";
  fs::path file = root / "archive.zip";
  korvane::testing::TestCertificate certificate;
  std::unique_ptr<korvane::testing::HttpsTestServer> server;
  std::string digest;

  Served() {
    fs::create_directories(root);
    const char* mb_text = std::getenv("KORVANE_BENCH_DOWNLOAD_MB");
    const std::size_t mb = mb_text != nullptr ? std::strtoul(mb_text, nullptr, 10) : 100;
    std::ofstream out(file, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t i = 0; i < mb; ++i) {
      for (std::size_t j = 0; j < piece.size(); j += 64) piece[j] = static_cast<char>(i * 31 + j);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    out.close();
    digest = korvane::runtime::sha256_file(file).value();
    certificate = korvane::testing::make_test_certificate(dir.path());
    server = std::make_unique<korvane::testing::HttpsTestServer>(root, certificate);
  }
};

Served& served() {
  static Served instance;
  return instance;
}

void BM_CheckedHttpsDownload(benchmark::State& state) {
  auto& s = served();
  const auto target = s.dir.path() / "out" / "archive.zip";
  korvane::runtime::DownloadCheck check;
  check.sha256 = s.digest;
  check.require_length = true;
  korvane::runtime::DownloadTransport transport;
  transport.https_only = true;
  transport.ca_file = s.certificate.cert;
  korvane::testing::FakeShell shell;
  const double before = peak_rss_mb();
  for (auto _ : state) {
    auto done = korvane::runtime::curl_download(shell, "", s.server->url("/archive.zip"), target, "bun",
                                                "archive.zip", check, transport);
    if (!done.ok()) state.SkipWithError(done.error().c_str());
    std::error_code ec;
    fs::remove(target, ec);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(s.file)));
  state.counters["rss_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_CheckedHttpsDownload)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CurlOutput(benchmark::State& state) {
  auto& s = served();
  const auto target = s.dir.path() / "out-curl";
  korvane::platform::Command command;
  command.program = "curl";
  command.args = {"-fsSL", "--cacert", s.certificate.cert.string(), "-o", target.string(),
                  s.server->url("/archive.zip")};
  for (auto _ : state) {
    auto ran = korvane::platform::run(command);
    if (!ran.ok() || !ran->status.success()) state.SkipWithError("curl failed");
    std::error_code ec;
    fs::remove(target, ec);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(s.file)));
}
BENCHMARK(BM_CurlOutput)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
