/*
 * Installs one Bun program from a release archive, checked before it is unpacked. `install_bun`
 * and `install_legacy_bun` only fill an `Install` with the release, places and error labels;
 * `install_release` does the work for both. It settles which check applies (a pinned digest, the
 * published list, or size and content), downloads to a temporary file, unpacks into a staging
 * folder and renames the program into place. The order matters: the target is touched only by that
 * last rename, so an earlier failure leaves an existing Bun alone.
 */
#include "runtime/bun_install.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/temp.hpp"
#include "platform/tools.hpp"
#include "runtime/archive.hpp"
#include "runtime/digest.hpp"
#include "runtime/download.hpp"

namespace korvane::runtime {
namespace {

namespace fs = std::filesystem;

// 1,048,576, the limit handed to `curl_fetch_text`; a checksum list has one short line per
// archive, so it stays far below.
constexpr std::uint64_t kListLimit = 1 << 20;

// What one installation is called in its texts, and where its program goes.
struct Install {
  BunRelease release;
  std::string program;     ///< "bun" or "bun.exe", inside the archive's folder
  fs::path target;         ///< where the program goes
  fs::path staging_parent; ///< beside the target, on its file system
  std::string download;    ///< label of the download and its checks
  std::string unpack;      ///< label of unpacking and placing
  // Chooses the legacy error texts, and in `install_release` also turns on the processor check and
  // makes the target folder before the download.
  bool legacy = false;
  std::string machine;     ///< the processor, as `uname -m` names it

  // Used at two points: before the download for the legacy folder, and after unpacking for either
  // kind.
  std::string folder_failed(const fs::path& folder, const std::string& e) const {
    if (legacy) return "Legacy-Bun-Installationsordner " + folder.string() + " anlegen fehlgeschlagen: " + e;
    return unpack + " fehlgeschlagen: " + e;
  }
  std::string temp_failed(const std::string& e) const {
    if (legacy) return "Temp-Datei fuer Legacy-Bun-Download anlegen fehlgeschlagen: " + e;
    return download + " fehlgeschlagen: " + e;
  }
  std::string move_failed(const std::string& e) const {
    if (legacy) return "Legacy-Bun verschieben fehlgeschlagen: " + e;
    return unpack + " fehlgeschlagen: " + e;
  }
  std::string mismatch(const std::string& expected, const std::string& actual) const {
    if (!legacy) return digest_mismatch_text(release.asset + ".zip", expected, actual);
    return "Legacy-Bun-Checksumme stimmt nicht: erwartet " + expected + ", erhalten " + actual +
           ". Download wurde verworfen, das Archiv wurde geloescht und das Binary wird nicht "
           "ausgefuehrt. Schutz gegen kompromittiertes Release-Asset / MITM (supply-chain, KRV-362).";
  }
  // The name as bsdtar lists it, such as "bun-linux-x64/bun": the archive holds one folder named
  // like the asset. The same layout is expected in the staging folder after unpacking.
  std::string member() const { return release.asset + "/" + program; }
};

std::string bsdtar_program() {
  auto found = platform::find_tool(platform::Tool::Bsdtar);
  return found ? found->string() : std::string();
}

// Whether bsdtar reads every member whole (CRC included) and the archive holds `member`.
bool archive_holds(const fs::path& archive, const std::string& member) {
  platform::Command read_all;
  read_all.program = bsdtar_program();
  // With `-O` the members' contents go to standard output, which is discarded, so nothing lands on
  // disk; only the exit status counts. A damaged member makes bsdtar fail here.
  read_all.args = {"-x", "-O", "-f", archive.string()};
  read_all.out = platform::Stdio::Null;
  auto read = platform::run(std::move(read_all));
  if (!read || !read->status.success()) return false;
  platform::Command list;
  list.program = bsdtar_program();
  // Reading everything does not show which names were there, so a second run lists them.
  list.args = {"-t", "-f", archive.string()};
  auto listed = platform::run(std::move(list));
  if (!listed || !listed->status.success()) return false;
  for (const auto line : split_lines(listed->out)) {
    // The whole line must match: "bun-linux-x64/bun.txt" does not count as "bun-linux-x64/bun".
    if (line == member) return true;
  }
  return false;
}

// Builds the one transport used for both the checksum list and the archive, so both go through the
// same proxy, PATH and certificate settings, and over HTTPS only.
DownloadTransport transport_of(const BunSources& sources, const std::string& path_value,
                               const platform::ProxyPairs& proxy) {
  DownloadTransport transport;
  transport.https_only = true;
  transport.ca_file = sources.test_ca_file;
  transport.env.emplace_back("PATH", path_value);
  transport.env.insert(transport.env.end(), proxy.begin(), proxy.end());
  return transport;
}

// The digest the release's SHASUMS256.txt names for the archive; none when the list is not there
// (404) or does not name it. Any other failure to fetch the list is an error.
Result<std::optional<std::string>> published_digest(const std::string& url, const std::string& file,
                                                    const DownloadTransport& transport) {
  auto fetched = curl_fetch_text(url, kListLimit, transport);
  if (!fetched) return fail("SHASUMS256.txt: " + fetched.error());
  // An empty optional inside a successful result sends the caller to the size and content check. A
  // failed fetch or a status such as 500 must stay an error, or a passing server fault would be
  // enough to skip the digest.
  if (fetched->status == 404) return std::optional<std::string>{};
  if (fetched->status != 200) return fail("SHASUMS256.txt: HTTP " + std::to_string(fetched->status));
  return published_sha256(fetched->body, file);
}

// Steps that need no network come first, so a wrong place or processor is reported before anything
// is fetched. From the staging folder on, each way out must also leave that folder removed.
Status install_release(platform::Shell& shell, const Install& install, const std::string& path_value,
                       const platform::ProxyPairs& proxy, const BunSources& sources) {
  const std::string file = install.release.asset + ".zip";
  // Without a home folder the places would be relative to wherever the program runs.
  if (!install.target.is_absolute()) {
    return fail(install.unpack + " fehlgeschlagen: kein Zielordner (" + install.target.string() + ")");
  }
  // The Linux legacy asset is an x86-64 build, which an ARM machine could not run. `machine` is
  // filled in only for legacy installs, so the test must stay behind `legacy`.
  if (install.legacy && !legacy_bun_applies(install.machine)) {
    return fail("Legacy-Bun gibt es nur fuer x86-64-Prozessoren (dieser Rechner: " +
                (install.machine.empty() ? std::string("unbekannt") : install.machine) + ")");
  }
  // The legacy folder first: one that cannot be made fails before anything is downloaded.
  // Bun's own folder is made only when its program arrives, so a failure leaves no trace there.
  const fs::path folder = install.target.parent_path();
  std::error_code ec;
  if (install.legacy) {
    fs::create_directories(folder, ec);
    if (ec) return fail(install.folder_failed(folder, platform::os_error_text(ec)));
  }
  const DownloadTransport transport = transport_of(sources, path_value, proxy);

  DownloadCheck check;
  // A pin wins over the release's own list, which is then not fetched at all. An unset `pinned`
  // function, a missing key and an empty digest all count as no pin.
  if (auto pinned = sources.pinned ? sources.pinned(bun_pin_key(install.release)) : std::nullopt;
      pinned && !pinned->empty()) {
    check.sha256 = *pinned;
  } else {
    // The list comes from the same release folder as the archive. If it is absent or does not name
    // `file`, `sha256` stays empty and the next block sets the replacement checks.
    auto listed = published_digest(bun_release_url(sources, install.release, "SHASUMS256.txt"), file, transport);
    if (!listed) return fail(install.download + " fehlgeschlagen: " + listed.error());
    check.sha256 = *listed;
  }
  if (!check.sha256) {
    // Without a digest the archive counts only whole: its announced size, and every member read.
    check.require_length = true;
    // The member name is copied into the callback, so the check does not depend on `install`.
    check.integrity = [member = install.member()](const fs::path& archive) { return archive_holds(archive, member); };
  }

  // A mismatch is the answer as it is; other download failures get the step's label.
  bool mismatched = false;
  // This callback holds references to `mismatched` and `install`, so `check` must not be used
  // after this function returns.
  check.mismatch_text = [&](const std::string& expected, const std::string& actual) {
    mismatched = true;
    return install.mismatch(expected, actual);
  };

  auto archive = platform::create_temp_file(install.legacy ? "korvane-bun-legacy-" : "korvane-bun-", ".zip");
  if (!archive) return fail(install.temp_failed(archive.error()));
  // Only the path is needed from here on: the download writes to it by name, so our own handle is
  // closed first.
  if (auto closed = archive->close(); !closed) return fail(install.temp_failed(closed.error()));

  const std::string url = bun_release_url(sources, install.release, file);
  // No event: the caller announces the step.
  if (auto fetched = curl_download(shell, "", url, archive->path(), "bun", file, check, transport);
      !fetched) {
    // The mismatch text is already a complete message; adding the label would put "fehlgeschlagen"
    // in front of it.
    if (mismatched) return fetched;
    return fail(install.download + " fehlgeschlagen: " + fetched.error());
  }

  // Staging is not placed with the temporary archive because the final rename works only within
  // one file system, and the temporary folder is often on another.
  auto staging = make_staging_dir(install.staging_parent, ".korvane-bun-");
  if (!staging) return fail(install.unpack + " fehlgeschlagen: " + staging.error());
  if (auto failure = unpack_archive_checked(archive->path(), *staging)) {
    // `unpack_archive_checked` has already removed the staging folder on this path. bsdtar's error
    // output can be long, so it is trimmed and cut to 400 characters for the message.
    return fail(install.unpack + " fehlgeschlagen: " + utf8::cut_chars(utf8::trim(failure->detail), 400));
  }
  // After a successful unpack the staging folder belongs to this function, so the returns below
  // call this first.
  const auto remove_staging = [&] { (void)platform::remove_tree(*staging); };
  const fs::path unpacked = *staging / install.release.asset / install.program;
  // Success from bsdtar says nothing about which files came out. With a digest, the content check
  // was not set, so this is the first test that the program is in the archive.
  if (!fs::is_regular_file(unpacked, ec)) {
    remove_staging();
    if (install.legacy && fs::is_regular_file(install.target, ec)) return {};
    if (install.legacy) {
      return fail("Legacy-Bun-Binary nach Entpacken nicht gefunden unter " +
                  (install.target.parent_path() / install.release.asset / install.program).string());
    }
    return fail(install.unpack + " fehlgeschlagen: " + install.member() + " fehlt im Archiv");
  }
  ::chmod(unpacked.c_str(), 0755);
  // For the legacy kind the folder was already made above, and making an existing folder again is
  // not an error. For current Bun this is the first time it is made.
  fs::create_directories(folder, ec);
  if (ec) {
    remove_staging();
    return fail(install.folder_failed(folder, platform::os_error_text(ec)));
  }
  // On Linux the rename replaces an old program in one step: others see either the old file or the
  // complete new one, and a Bun still running keeps its old file.
  fs::rename(unpacked, install.target, ec);
  remove_staging();
  // `ec` still holds the rename's result, because the removal in between does not write to it.
  // Staging is thus cleared whether or not the move worked.
  if (ec) return fail(install.move_failed(platform::os_error_text(ec)));
  return {};
}

}  // namespace

// Windows is tested first, so `machine` has no effect there. On other systems an unknown or empty
// name falls through to the x64 build.
BunRelease current_bun_release(platform::Os os, std::string_view machine) {
  if (os == platform::Os::Windows) return {kCurrentBunVersion, "bun-windows-x64"};
  if (machine == "aarch64" || machine == "arm64") return {kCurrentBunVersion, "bun-linux-aarch64"};
  return {kCurrentBunVersion, "bun-linux-x64"};
}

BunRelease legacy_bun_release(platform::Os os) {
  if (os == platform::Os::Windows) return {kLegacyBunVersion, "bun-windows-x64"};
  return {kLegacyBunVersion, "bun-linux-x64-baseline"};
}

// For 1.2.20 on x64 Linux this gives "bun-v1.2.20/bun-linux-x64.zip". The version has to be part
// of the key because "bun-windows-x64" names both the current and the legacy archive.
std::string bun_pin_key(const BunRelease& release) {
  return "bun-v" + release.version + "/" + release.asset + ".zip";
}

// `file` is any file of the release: the archive and SHASUMS256.txt both get their address here,
// so they always belong to the same version.
std::string bun_release_url(const BunSources& sources, const BunRelease& release, std::string_view file) {
  return sources.base_url + "/oven-sh/bun/releases/download/bun-v" + release.version + "/" + std::string(file);
}

// In "ab12  *bun-linux-x64.zip" the first blank ends the digest "ab12"; the rest is trimmed, loses
// one "*" and is compared as a whole name. Lines without a blank are passed over, and the first
// line that names the file decides.
std::optional<std::string> published_sha256(std::string_view list, std::string_view file) {
  for (const auto line : split_lines(list)) {
    const std::string text = utf8::trim(line);
    const auto gap = text.find_first_of(" \t");
    if (gap == std::string::npos) continue;
    std::string name = utf8::trim(std::string_view(text).substr(gap));
    // The "*" is how checksum tools mark a file read in binary mode; it is not part of the name.
    if (!name.empty() && name.front() == '*') name.erase(0, 1);
    if (name != file) continue;
    // A malformed digest is kept as it is: it then matches no file, so the download is refused.
    const std::string_view digest = std::string_view(text).substr(0, gap);
    return normalize_sha256(digest).value_or(std::string(digest));
  }
  return std::nullopt;
}

Status install_bun(platform::Shell& shell, const Discovery& d, const std::string& path_value,
                   const platform::ProxyPairs& proxy, const BunSources& sources) {
  Install install;
  install.release = current_bun_release(d.os, d.machine);
  install.program = d.os == platform::Os::Windows ? "bun.exe" : "bun";
  install.target = bun_executable_path(d);
  // Staging sits in the profile folder, not in Bun's own, which may not exist yet and is to stay
  // unmade until the program arrives.
  install.staging_parent = user_profile_dir(d);
  install.download = "Bun-Installer herunterladen";
  install.unpack = "Bun-Installation";
  return install_release(shell, install, path_value, proxy, sources);
}

Status install_legacy_bun(platform::Shell& shell, const Discovery& d, const std::string& path_value,
                          const platform::ProxyPairs& proxy, const BunSources& sources) {
  Install install;
  install.release = legacy_bun_release(d.os);
  install.program = d.os == platform::Os::Windows ? "bun.exe" : "bun";
  install.target = legacy_bun_path(d);
  // Two levels up from the program: for a target "/a/b/bun" staging goes into "/a", beside the
  // folder "/a/b" that will hold it.
  install.staging_parent = install.target.parent_path().parent_path();
  install.download = "Legacy-Bun herunterladen";
  install.unpack = "Legacy-Bun entpacken";
  install.legacy = true;
  // Needed only here: `install_release` reads it for the legacy processor check and that check's
  // message.
  install.machine = d.machine;
  return install_release(shell, install, path_value, proxy, sources);
}

}  // namespace korvane::runtime
