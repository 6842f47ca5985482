#pragma once
/// Installs a Bun runtime for the local GBrain from the Bun project's release archives: current
/// Bun (a pinned version, for this machine's processor) into "~/.bun/bin", or the pinned older
/// Bun for processors without AVX2 into the legacy Bun place. No installer script is run.
///
/// An archive is downloaded over HTTPS only into the private temporary folder and checked before
/// anything of it is unpacked or run: against the digest pinned for it, else against the
/// release's own SHASUMS256.txt, else (no list, or the list does not name it) by its announced
/// size and a full read of every member that finds the program. It is then unpacked by bsdtar
/// into a fresh staging folder beside the target and the tree walked (no link out, no hard link,
/// no device); only then does the program reach its place, by a rename. Any failure leaves the
/// target as it was and removes the staging folder and the archive.
///
/// Sends no progress events (the caller announces the step). Blocks the calling worker for the
/// whole download (no time limit); safe from any thread, but two installations of the same Bun at
/// once are not guarded against here (the local-brain operations run one at a time).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/proxy.hpp"
#include "platform/shell.hpp"
#include "runtime/digest.hpp"
#include "runtime/llama.hpp"
#include "runtime/onboarding.hpp"

namespace korvane::runtime {

/// The current Bun the program installs.
inline constexpr const char* kCurrentBunVersion = "1.2.20";

/// One published archive: the release and the archive's name without ".zip".
struct BunRelease {
  std::string version;
  std::string asset;
  bool operator==(const BunRelease&) const = default;
};

/// Current Bun for a processor as `uname -m` names it: "bun-linux-aarch64" for "aarch64" and
/// "arm64", "bun-linux-x64" otherwise (Windows: "bun-windows-x64").
BunRelease current_bun_release(platform::Os os, std::string_view machine);
/// The older Bun without AVX2: "bun-linux-x64-baseline" (Windows: "bun-windows-x64").
BunRelease legacy_bun_release(platform::Os os);

/// "bun-v{version}/{asset}.zip": the key of a Bun archive in the table of pinned digests.
std::string bun_pin_key(const BunRelease& release);

/// Where the releases are and what is pinned; tests point them at a local server, its
/// certificate and digests of their own.
struct BunSources {
  std::string base_url = download_hosts().release;
  std::optional<std::filesystem::path> test_ca_file;
  std::function<std::optional<std::string>(std::string_view key)> pinned = pinned_sha256;
};

/// base + "/oven-sh/bun/releases/download/bun-v{version}/{file}".
std::string bun_release_url(const BunSources& sources, const BunRelease& release,
                            std::string_view file);

/// The SHA-256 that a SHASUMS256.txt names for `file` ("<hex>  <file>" lines, "*" before binary
/// names allowed), lower-cased; none when no line names it.
std::optional<std::string> published_sha256(std::string_view list, std::string_view file);

/// Current Bun into "~/.bun/bin/bun", its downloads with PATH `path_value` and the proxy pairs.
/// Errors begin "Bun-Installer herunterladen fehlgeschlagen: " (download and its checks) or
/// "Bun-Installation fehlgeschlagen: " (unpacking and placing), or are the digest mismatch text.
Status install_bun(platform::Shell& shell, const Discovery& d, const std::string& path_value,
                   const platform::ProxyPairs& proxy, const BunSources& sources = {});

/// The older Bun into `legacy_bun_path`, with the texts of its steps ("Legacy-Bun herunterladen
/// fehlgeschlagen: …", "Legacy-Bun-Checksumme stimmt nicht: …", "Legacy-Bun entpacken
/// fehlgeschlagen: …", "Legacy-Bun verschieben fehlgeschlagen: …", …).
Status install_legacy_bun(platform::Shell& shell, const Discovery& d, const std::string& path_value,
                          const platform::ProxyPairs& proxy, const BunSources& sources = {});

}  // namespace korvane::runtime
