/*
 * Resolves where the llama-server program and the model files live below the data folder, and
 * installs that program from one fixed release. The release record chosen for the OS feeds both
 * the download address and the installed path, so the presence test, the check after unpacking and
 * the final location agree. The installer looks up a digest, downloads into a temporary folder,
 * unpacks into a staging folder and moves the result into place. One lock shared by the whole
 * process covers that sequence.
 */
#include "runtime/llama.hpp"

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/curl.hpp"
#include "platform/folders.hpp"
#include "platform/remove_tree.hpp"
#include "platform/temp.hpp"
#include "runtime/archive.hpp"
#include "runtime/digest.hpp"
#include "runtime/download.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;

// The tag is also spelled out inside the asset names in `llama_release`, so both asset strings
// have to change together with it.
constexpr const char* kReleaseTag = "b9949";
constexpr const char* kUnpackFailed = "Entpacken der llama-Binaries fehlgeschlagen";

// A variable that is set but empty counts as unset and yields the fallback.
std::string env_or(const char* name, const char* fallback) {
  auto value = platform::process_env()(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

fs::path data_dir() { return platform::app_dir(platform::AppDirKind::Data); }

std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool is_present(const fs::path& path) {
  // `stat` follows symbolic links, so a link to a regular file counts as present; a failure of any
  // kind, a refused folder included, reads as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool has_gguf_magic(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file that cannot be opened or is shorter than four bytes fails the read and gives false. The
  // explicit length is needed because `magic` has no terminating zero.
  return in.read(magic, 4) && std::string_view(magic, 4) == "GGUF";
}

LlamaRelease llama_release(platform::Os os) {
  if (os == platform::Os::Windows) {
    return {kReleaseTag, "llama-b9949-bin-win-cpu-x64.zip", "llama-server.exe"};
  }
  // The inner path keeps the archive's own folders, so the installed program ends up at
  // <data>/llama/bin/build/bin/llama-server.
  return {kReleaseTag, "llama-b9949-bin-ubuntu-x64.zip", "build/bin/llama-server"};
}

DownloadHosts download_hosts() {
  return {env_or("KORVANE_RELEASE_HOST", "https://github.com"),
          env_or("KORVANE_RELEASE_API_HOST", "https://api.github.com"),
          env_or("KORVANE_MODEL_HUB_HOST", "https://huggingface.co")};
}

fs::path llama_bin_dir_in(const fs::path& data) { return data / "llama" / "bin"; }

fs::path llama_server_exe_path_in(const fs::path& data, platform::Os os) {
  return llama_bin_dir_in(data) / fs::path(llama_release(os).inner_path);
}

fs::path llama_bin_dir() { return llama_bin_dir_in(data_dir()); }
fs::path llama_server_exe_path() { return llama_server_exe_path_in(data_dir()); }
fs::path llama_model_path_in(const fs::path& data, const std::string& name) {
  return data / "llama" / "models" / name;
}

std::string llama_release_url(const DownloadHosts& hosts, const LlamaRelease& release) {
  return hosts.release + "/ggml-org/llama.cpp/releases/download/" + release.tag + "/" +
         release.asset;
}

// Each obstacle, from a failed request to an asset without a digest, gives nullopt instead of an
// error, so the installer can go on without a digest.
std::optional<std::string> release_asset_digest(const DownloadHosts& hosts,
                                                const LlamaRelease& release) {
  platform::CurlRequest request;
  request.url = hosts.release_api + "/repos/ggml-org/llama.cpp/releases/tags/" + release.tag;
  request.fail_on_http_error = true;
  request.follow_redirects = true;
  request.max_seconds = 30;
  auto ran = platform::run_curl(request);
  if (!ran.ok() || !ran->status.success()) return std::nullopt;
  auto record = parse_json(ran->out);
  if (!record.ok() || !record->is_object()) return std::nullopt;
  const auto assets = record->find("assets");
  if (assets == record->end() || !assets->is_array()) return std::nullopt;
  for (const auto& asset : *assets) {
    // The null default makes an asset without a name compare unequal, so it is skipped.
    if (!asset.is_object() || asset.value("name", json()) != release.asset) continue;
    const auto digest = asset.find("digest");
    if (digest == asset.end() || !digest->is_string()) return std::nullopt;
    const std::string text = digest->get<std::string>();
    // The prefix is seven characters long: "sha256:ab12" is passed on as "ab12". A digest of
    // another algorithm gives nullopt.
    if (text.rfind("sha256:", 0) != 0) return std::nullopt;
    return normalize_sha256(std::string_view(text).substr(7));
  }
  return std::nullopt;
}

Status install_llama_binaries(platform::Shell& shell, const std::string& event,
                              const DownloadHosts& hosts) {
  const auto data = data_dir();
  const auto release = llama_release();
  const auto program = llama_server_exe_path_in(data);
  if (is_present(program)) return {};
  std::lock_guard guard(install_lock());
  // Tested again under the lock, because a caller that waited here may find the program installed
  // by the one before it.
  if (is_present(program)) return {};

  DownloadCheck check;
  check.sha256 = pinned_sha256(release.asset);
  // The release record is requested only when no digest is pinned for this asset name.
  if (!check.sha256) check.sha256 = release_asset_digest(hosts, release);
  check.https_and_length_without_digest = true;
  auto temp = platform::private_temp_dir();
  if (!temp.ok()) return Error{temp.error()};
  auto download_dir = make_staging_dir(*temp, "llama-download-");
  if (!download_dir.ok()) return Error{download_dir.error()};
  const auto archive = *download_dir / release.asset;
  if (auto fetched = curl_download(shell, event, llama_release_url(hosts, release), archive,
                                   "binary", "llama-server wird geladen", check);
      !fetched) {
    (void)platform::remove_tree(*download_dir);
    return fetched;
  }
  const auto remove_archive = [&] { (void)platform::remove_tree(*download_dir); };

  // Staging lies beside the bin folder, not in the temporary folder, so the later move normally
  // stays on one file system.
  auto staging = make_staging_dir(data / "llama", ".bin-staging-");
  if (!staging.ok()) {
    remove_archive();
    return Error{staging.error()};
  }
  if (auto failure = unpack_archive_checked(archive, *staging)) {
    // A damaged or unsafe archive is not kept for a next try.
    remove_archive();
    if (failure->kind == UnpackFailure::Kind::StartFailed) return fail(failure->detail);
    return fail(kUnpackFailed);
  }
  // Checked before the move, so an archive without the server program never reaches the bin
  // folder.
  if (!is_present(*staging / fs::path(release.inner_path))) {
    (void)platform::remove_tree(*staging);
    remove_archive();
    return fail(std::string(kUnpackFailed) + " (llama-server fehlt im Zielverzeichnis)");
  }
  if (auto moved = move_entries(*staging, llama_bin_dir_in(data)); !moved) {
    (void)platform::remove_tree(*staging);
    remove_archive();
    return moved;
  }
  remove_archive();
  log_line("install_llama_binaries", "installed", program.string());
  return {};
}

}  // namespace korvane::runtime
