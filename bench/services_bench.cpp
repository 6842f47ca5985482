// The pasteboard server's domain read, changed and written back in binary form, against
// plistutil converting the same domain: the round trip should cost at most about twice as much.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/plist.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::platform::Plist;

// A domain of 10,000 service entries, as XML.
std::string domain_xml() {
  Plist status = Plist::dict();
  for (int i = 0; i < 10000; ++i) {
    // Each index gives a distinct key, such as "com.example.app7 - Item 7 - run", so the domain
    // really holds 10,000 entries; the context menu flag is true for even indexes only.
    status.ref().set("com.example.app" + std::to_string(i) + " - Item " + std::to_string(i) + " - run",
                     Plist::dict()
                         .with("enabled_context_menu", Plist::boolean(i % 2 == 0))
                         .with("enabled_services_menu", Plist::boolean(true))
                         .with("presentation_modes", Plist::dict().with("ServicesMenu", Plist::boolean(true))));
  }
  Plist root = Plist::dict().with("NSServicesStatus", std::move(status));
  return korvane::platform::plist_to_xml(root.ref()).value_or("");
}

void BM_PbsRoundTrip(benchmark::State& state) {
  // The XML is built once, outside the timing, and parsed afresh in each pass, so a change made in
  // one pass does not carry over into the next.
  const auto xml = domain_xml();
  for (auto _ : state) {
    auto domain = korvane::platform::plist_from_bytes(xml);
    if (!domain) {
      state.SkipWithError("unreadable");
      // SkipWithError does not leave the loop by itself, and without the break the empty result
      // would be dereferenced below.
      break;
    }
    auto services = *domain->ref().get("NSServicesStatus");
    services.set("(null) - Korvane - runWorkflowAsService", Plist::dict().with("x", Plist::boolean(true)));
    auto bytes = korvane::platform::plist_to_binary(domain->ref());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PbsRoundTrip)->Unit(benchmark::kMillisecond);

void BM_PlistutilConvert(benchmark::State& state) {
  const auto file = fs::temp_directory_path() / ("korvane-bench-pbs-" + std::to_string(::getpid()) + ".plist");
  const auto xml = domain_xml();
  FILE* out = std::fopen(file.c_str(), "wb");
  std::fwrite(xml.data(), 1, xml.size(), out);
  // The file must be closed before the loop, since plistutil opens it by path and buffered bytes
  // would be missing.
  std::fclose(out);
  korvane::platform::Command command;
  command.program = "plistutil";
  // With no output file named, plistutil writes the binary form to standard output, which run()
  // collects; the time therefore includes starting the process and reading its output.
  command.args = {"-i", file.string(), "-f", "bin"};
  for (auto _ : state) {
    auto ran = korvane::platform::run(command);
    if (!ran || !ran->status.success()) state.SkipWithError("plistutil failed");
  }
  fs::remove(file);
}
BENCHMARK(BM_PlistutilConvert)->Unit(benchmark::kMillisecond);

}  // namespace
