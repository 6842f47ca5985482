/*
 * Fetches whatever the speech server lacks, in a fixed order: the program files, then the speech
 * model, then the audio encoder. The first failure ends the installation and is returned. Files
 * already fetched are skipped on the next call, so a repeated call goes on with what is still
 * missing.
 */
#include "audio/speech_install.hpp"

#include <mutex>

#include "runtime/digest.hpp"
#include "runtime/download.hpp"
#include "runtime/llama.hpp"

namespace korvane::audio {
namespace {

// A static inside a function is created on first use and shared by the whole process, so it covers
// calls that pass different shells or servers.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

struct ModelFile {
  const char* phase;
  const char* target;  ///< the program's own name
  const char* source;  ///< the hub's name
  const char* note;
};

constexpr ModelFile kModels[] = {
    {"model", kSpeechModelFile, "Voxtral-Mini-3B-2507-Q4_K_M.gguf",
     "Sprachmodell wird geladen (~2,5 GB)"},
    {"mmproj", kSpeechEncoderFile, "mmproj-Voxtral-Mini-3B-2507-Q8_0.gguf",
     "Audio-Encoder wird geladen (~0,7 GB)"},
};

}  // namespace

std::string speech_model_url(const std::string& hub, const std::string& file) {
  return hub + "/ggml-org/Voxtral-Mini-3B-2507-GGUF/resolve/main/" + file;
}

Status install_transcription(platform::Shell& shell, const TranscribeServer& server,
                             const runtime::DownloadHosts& hosts) {
  // Taken before any presence check; checking first would let two callers both find a file missing
  // and download it to the same target.
  std::lock_guard guard(install_lock());
  if (auto installed = runtime::install_llama_binaries(shell, kTranscribeProgress, hosts); !installed) {
    return installed;
  }
  const auto& settings = server.settings();
  for (const auto& model : kModels) {
    const auto target = runtime::llama_model_path_in(settings.data_dir, model.target);
    if (is_present(target)) continue;
    runtime::DownloadCheck check;
    // The pinned digest is looked up by the hub's file name, not by the local name the file is
    // stored under.
    check.sha256 = runtime::pinned_sha256(model.source);
    check.digest_from_headers = true;
    check.integrity = has_gguf_magic;
    check.https_and_length_without_digest = true;
    if (auto fetched = runtime::curl_download(shell, kTranscribeProgress,
                                              speech_model_url(hosts.model_hub, model.source),
                                              target, model.phase, model.note, check);
        !fetched) {
      return fetched;
    }
  }
  return {};
}

}  // namespace korvane::audio
