// Building the requests of a 60-minute voice memo (the WAV walk, the chunking, each chunk's WAV
// file, Base64 and compact request body), against one plain Base64 encoding of the same PCM
// bytes in the same run.

#include <benchmark/benchmark.h>

#include <string>

#include "audio/voice_memo.hpp"
#include "base/json.hpp"

namespace {

using namespace korvane;

constexpr std::size_t kMemoBytes = 60ull * 60 * 32000;  // 60 minutes of 16 kHz mono 16-bit

const std::string& memo_wav() {
  static const std::string wav = [] {
    std::string pcm(kMemoBytes, '\0');
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 31 + (i >> 9));
    return audio::wav_chunk_file(pcm);
  }();
  return wav;
}

void BM_MemoRequestBodies(benchmark::State& state) {
  const auto& wav = memo_wav();
  for (auto _ : state) {
    auto pcm = audio::wav_pcm_data(wav);
    if (!pcm.ok()) state.SkipWithError("walk failed");
    std::size_t total = 0;
    for (const auto chunk : audio::slice_pcm_chunks(audio::chunk_boundaries(pcm->size()), *pcm)) {
      const auto body = audio::memo_request_body(audio::base64_encode(audio::wav_chunk_file(chunk)), "de");
      total += dump_compact(body).size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMemoBytes));
}
BENCHMARK(BM_MemoRequestBodies)->Unit(benchmark::kMillisecond);

void BM_PlainBase64(benchmark::State& state) {
  const std::string_view pcm = std::string_view(memo_wav()).substr(44);
  for (auto _ : state) benchmark::DoNotOptimize(audio::base64_encode(pcm).size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMemoBytes));
}
BENCHMARK(BM_PlainBase64)->Unit(benchmark::kMillisecond);

}  // namespace
