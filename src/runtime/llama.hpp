#pragma once
/// Where llama-server and its model files live in the data folder, and the installation of the
/// server program from the pinned llama.cpp release.
///
/// The release is data per OS: the Windows CPU archive there, the same build's Linux x64 archive
/// here, each with the program's place inside it; `llama_server_exe_path` is the one answer to
/// "where is the server program" for the installer, the servers and the start-up check. The
/// download hosts are settings (`download_hosts`), so tests point them at a local server.
/// The path functions touch no file. `install_llama_binaries` blocks the caller and runs one at
/// a time (a second caller waits, then finds the program in place).

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/os.hpp"
#include "platform/shell.hpp"

namespace korvane::runtime {

/// The llama.cpp release the program installs, for one OS.
struct LlamaRelease {
  std::string tag;         ///< "b9949"
  std::string asset;       ///< the archive's file name on the release page
  std::string inner_path;  ///< the server program's place inside the archive, "/"-separated
};
LlamaRelease llama_release(platform::Os os = platform::os());

/// The hosts downloads come from. Overridable through the environment for tests:
/// KORVANE_RELEASE_HOST, KORVANE_RELEASE_API_HOST, KORVANE_MODEL_HUB_HOST.
struct DownloadHosts {
  std::string release;      ///< serves "/ggml-org/llama.cpp/releases/download/<tag>/<asset>"
  std::string release_api;  ///< serves the release record with its assets' digests
  std::string model_hub;    ///< serves "/<repository>/resolve/main/<file>"
};
DownloadHosts download_hosts();

/// <data>/llama/bin, <data>/llama/bin/<inner path>.
std::filesystem::path llama_bin_dir();
std::filesystem::path llama_server_exe_path();
/// The same below a given data folder.
std::filesystem::path llama_bin_dir_in(const std::filesystem::path& data_dir);
std::filesystem::path llama_server_exe_path_in(const std::filesystem::path& data_dir,
                                               platform::Os os = platform::os());
std::filesystem::path llama_model_path_in(const std::filesystem::path& data_dir,
                                          const std::string& name);

/// Whether a regular file is at `path` (a folder of that name is none).
bool is_present(const std::filesystem::path& path);

/// Whether a file begins with the GGUF magic of model files.
bool has_gguf_magic(const std::filesystem::path& path);

/// The release archive's download address.
std::string llama_release_url(const DownloadHosts& hosts, const LlamaRelease& release);

/// The SHA-256 the release record states for `asset` ("sha256:<hex>"), when it can be read.
std::optional<std::string> release_asset_digest(const DownloadHosts& hosts,
                                                const LlamaRelease& release);

/// Installs the server program unless it is in place (then at once, without an event): the
/// archive is downloaded into a fresh private temporary folder under phase "binary" with the note
/// "llama-server wird geladen", checked, unpacked into a staging folder, checked again and moved
/// into the bin folder. Errors: the download's, the system's text for a folder or a bsdtar that
/// cannot start, "Entpacken der llama-Binaries fehlgeschlagen" and "Entpacken der
/// llama-Binaries fehlgeschlagen (llama-server fehlt im Zielverzeichnis)".
Status install_llama_binaries(platform::Shell& shell, const std::string& event,
                              const DownloadHosts& hosts = download_hosts());

}  // namespace korvane::runtime
