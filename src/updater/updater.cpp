/*
 * Finds a newer program version through a JSON manifest and replaces the program folder with a
 * downloaded, signature-checked package. Both the manifest and the package come through
 * curl_fetch, which runs curl as a child process and passes the body on in pieces: into a string
 * for the manifest, into a temporary file for the package. Installing goes in a fixed order:
 * download, verify, unpack beside the program folder, swap the folders, arm the verification
 * marker. The Updater class joins the two halves by keeping the last offer under a mutex and
 * guarding against a second install while one runs.
 */
#include "updater/updater.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/app_config.hpp"
#include "platform/curl.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"
#include "platform/proxy.hpp"
#include "platform/remove_tree.hpp"
#include "platform/temp.hpp"
#include "updater/minisign.hpp"
#include "updater/update_package.hpp"
#include "updater/updater_verify.hpp"

namespace korvane::updater {
namespace {

constexpr std::uint64_t kManifestLimit = 1024 * 1024;
constexpr std::uint64_t kPackageLimit = 1024ull * 1024 * 1024;

bool is_https(std::string_view url) { return url.substr(0, 8) == "https://"; }

// ---- curl ------------------------------------------------------------------------------------

struct Fetch {
  std::string url;
  std::optional<std::filesystem::path> ca_file;
  std::uint64_t limit = 0;
  int max_seconds = 0;  ///< 0: no overall limit (a stalled transfer still ends)
};

using StartFn = std::function<void(std::optional<std::uint64_t>)>;
using ChunkFn = std::function<Status(std::string_view)>;

// HTTPS alone, also after redirects, through the system proxy; the heads come before the body.
platform::CurlRequest fetch_request(const Fetch& fetch) {
  platform::CurlRequest request;
  request.url = fetch.url;
  request.protocols = platform::CurlProtocols::Https;
  request.ca_file = fetch.ca_file;
  request.env = platform::system_proxy_env();
  request.fail_on_http_error = true;
  request.follow_redirects = true;
  request.max_redirects = 5;
  request.connect_seconds = 30;
  // Zero leaves the overall limit unset, so a large package on a slow line may take as long as it
  // needs, and only the stall rule below ends it.
  if (fetch.max_seconds > 0) request.max_seconds = fetch.max_seconds;
  request.stall = platform::CurlStall{1, 60};
  request.max_filesize = fetch.limit;
  request.dump_heads = true;
  return request;
}

// Runs curl for one address: reads the final response's headers, then hands the body on in
// pieces. Fails with curl's own message when the transfer does not complete.
Status curl_fetch(const Fetch& fetch, const StartFn& on_start, const ChunkFn& on_chunk) {
  // A failed call may already have run on_start and delivered part of the body, because curl's
  // exit status is known only at the end. Callers must therefore treat what they collected as
  // incomplete until this returns ok.
  platform::CurlStartFailure failure{};
  auto curl = platform::start_curl(fetch_request(fetch), failure);
  if (!curl.ok()) {
    if (failure == platform::CurlStartFailure::Missing) return fail("curl is not installed");
    return fail("curl could not be started: " + curl.error());
  }
  platform::Child& child = curl->child();

  auto err_pipe = child.take_error_output();
  std::string err_text;
  // Error output is drained on its own thread while this one reads the body. Otherwise curl could
  // block on a full error pipe while this thread waits for output that never comes. err_text
  // belongs to that thread until the join below.
  std::thread err_reader([&] {
    if (err_pipe) err_text = err_pipe->read_all();
  });

  auto out = child.take_output();
  Status outcome;
  bool started = false;
  std::uint64_t received = 0;
  // The heads come first: interim and redirect responses, then the final one.
  platform::ResponseHeadReader heads;
  bool in_final = false;
  // Each completed head is tested, and the loop stops at the first final one: with a 302 followed
  // by a 200, the 302 is passed over and the 200 ends it. If the output ends earlier, in_final
  // stays false and no callback runs.
  while (!in_final) {
    auto line = out->read_line();
    if (!line) break;
    in_final = heads.add_line(*line) && heads.heads().back().is_final();
  }
  if (in_final) {
    on_start(heads.heads().back().content_length());
    started = true;
    std::string buffered;
    // Reading by lines may have taken in the first body bytes along with the last header line.
    // release hands those over together with the descriptor, and they must go to on_chunk before
    // anything read from fd, or the body would lose its beginning.
    const int fd = out->release(buffered);
    if (!buffered.empty()) {
      received += buffered.size();
      outcome = on_chunk(buffered);
    }
    std::vector<char> chunk(64 * 1024);
    while (outcome.ok()) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      // A signal can interrupt the read without any data being lost, so it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received += static_cast<std::uint64_t>(n);
      // Counted here too, because a server need not announce a length. The piece that crosses the
      // limit is not handed on, and the failed outcome leads to the kill below.
      if (received > fetch.limit) {
        outcome = fail("the download is larger than allowed");
        break;
      }
      outcome = on_chunk(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
  }
  out.reset();
  // After a failed callback or an exceeded limit nobody reads the body any more, so curl is
  // stopped rather than waited for until it finishes by itself.
  if (!outcome.ok()) child.kill();
  const auto status = child.wait();
  err_reader.join();
  // Our own failure is reported before curl's status, since a killed curl also ends unsuccessfully
  // and its message would hide the real cause.
  if (!outcome.ok()) return outcome;
  if (!status.success()) {
    // curl's first line says what failed; the rest is advice for its own users.
    const auto text = utf8::decode_lossy(err_text);
    // Without a newline find returns npos, and substr then keeps the whole text. An empty first
    // line falls back to the exit status, so the caller still gets a reason.
    auto message = utf8::trim(text.substr(0, text.find('\n')));
    if (message.empty()) message = "curl ended with " + status.describe();
    return fail(utf8::cut_chars(message, 300));
  }
  if (!started) return fail("the server sent no answer");
  return {};
}

// ---- installing -------------------------------------------------------------------------------

struct RemoveOnExit {
  // An empty path turns the removal off; the installer clears it when the folder must survive.
  std::filesystem::path path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    // A destructor has no way to return an error, so a failed removal is only logged and the
    // result of the install stays as it was.
    if (auto removed = platform::remove_tree(path); !removed) {
      log_line("download_and_install", "could not remove a staging folder", removed.error());
    }
  }
};

Result<std::filesystem::path> make_sibling_dir(const std::filesystem::path& install_dir,
                                               const char* kind) {
  // For "/opt/app" and ".update" the pattern is "/opt/.app.update-XXXXXX"; mkdtemp replaces the
  // six X in place, so the same string then names the new folder. Sharing the parent is what lets
  // a plain rename move it into position.
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + kind + "-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::os_error_text(errno));
  return std::filesystem::path(pattern);
}

// Swaps two folders in one step; where the file system cannot, through two renames that are
// undone when the second fails.
Status swap_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  // Only these two errors mean that the exchange itself is not supported. Any other is returned at
  // once, with both folders still where they were.
  if (errno != EINVAL && errno != ENOSYS) return fail(platform::os_error_text(errno));
  // The detour goes b to aside, a to b, aside to a. The aside name is built from a, so it lies in
  // the same parent folder as a.
  const auto aside = a.string() + ".swap";
  if (::rename(b.c_str(), aside.c_str()) != 0) return fail(platform::os_error_text(errno));
  if (::rename(a.c_str(), b.c_str()) != 0) {
    // Saved first, because the rename that undoes the step may overwrite errno.
    const int err = errno;
    ::rename(aside.c_str(), b.c_str());
    return fail(platform::os_error_text(err));
  }
  if (::rename(aside.c_str(), a.c_str()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

// lstat does not follow links, so a symbolic link under the program's name does not count, even if
// it points to an executable file.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

std::string target_arch() {
  std::string machine = platform::machine_name();
  return machine.empty() ? "unknown" : machine;
}

std::string os_key() {
  switch (platform::os()) {
    case platform::Os::Windows: return "windows";
    case platform::Os::MacOS: return "darwin";
    case platform::Os::Linux: return "linux";
  }
  return "linux";
}

}  // namespace

std::string update_target() { return os_key() + "-" + target_arch(); }

ordered_json update_info_to_json(const UpdateInfo& info) {
  ordered_json value = ordered_json::object();
  value["version"] = info.version;
  value["currentVersion"] = info.current_version;
  value["body"] = info.notes;
  value["date"] = info.pub_date;
  return value;
}

ordered_json update_progress_to_json(const UpdateProgress& progress) {
  ordered_json value = ordered_json::object();
  switch (progress.kind) {
    case UpdateProgress::Kind::Started:
      value["event"] = "Started";
      value["data"] = ordered_json::object();
      // An unknown length is written as an explicit null, so the key is present either way. Both
      // branches are wrapped in ordered_json because the conditional operator needs a common type.
      value["data"]["contentLength"] =
          progress.content_length ? ordered_json(*progress.content_length) : ordered_json(nullptr);
      break;
    case UpdateProgress::Kind::Progress:
      value["event"] = "Progress";
      value["data"] = ordered_json::object();
      value["data"]["chunkLength"] = progress.chunk_length;
      break;
    case UpdateProgress::Kind::Finished:
      value["event"] = "Finished";
      break;
  }
  return value;
}

Result<UpdateInfo> parse_update_manifest(std::string_view text, std::string_view target,
                                         std::string_view current_version) {
  const auto invalid = [](const std::string& why) { return fail("the update manifest is invalid: " + why); };
  auto parsed = parse_json(text);
  if (!parsed.ok()) return invalid(parsed.error());
  const json& manifest = *parsed;
  if (!manifest.is_object()) return invalid("it is not an object");
  // A value of the wrong type counts as missing: "notes": 5 gives empty notes, while "version": 5
  // rejects the manifest.
  const auto text_of = [](const json& object, const char* key) -> std::optional<std::string> {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  UpdateInfo info;
  info.current_version = std::string(current_version);
  auto version = text_of(manifest, "version");
  if (!version) return invalid("it names no version");
  // check_for_update relies on this test: it parses info.version again and uses the result without
  // checking it.
  if (auto checked = config::parse_semver(*version); !checked.ok()) return invalid(checked.error());
  info.version = *version;
  info.notes = text_of(manifest, "notes").value_or("");
  info.pub_date = text_of(manifest, "pub_date").value_or("");
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return invalid("it lists no platforms");
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object()) {
    // This message leaves out the "invalid" prefix, because a well-formed manifest may simply
    // offer nothing for this machine.
    return fail("the update manifest has no package for " + std::string(target));
  }
  auto url = text_of(*entry, "url");
  auto signature = text_of(*entry, "signature");
  if (!url || !is_https(*url)) return invalid("the package address is not an https address");
  if (!signature || signature->empty()) return invalid("the package has no signature");
  info.url = *url;
  info.signature = *signature;
  return info;
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config) {
  if (!is_https(config.endpoint)) return fail("update check failed: the feed is not an https address");
  auto current = config::parse_semver(config.current_version);
  if (!current.ok()) return fail("update check failed: " + current.error());

  std::string text;
  // The manifest is small, so it gets an overall limit of 60 seconds and at most 1 MiB, unlike the
  // package download.
  Fetch fetch{config.endpoint, config.test_ca_file, kManifestLimit, 60};
  auto fetched = curl_fetch(
      fetch, [](std::optional<std::uint64_t>) {},
      [&](std::string_view chunk) -> Status {
        text.append(chunk);
        return {};
      });
  if (!fetched.ok()) return fail("update check failed: " + fetched.error());
  auto info = parse_update_manifest(text, config.target, config.current_version);
  if (!info.ok()) return fail("update check failed: " + info.error());
  auto offered = config::parse_semver(info->version);
  // An equal or older version is a successful check with an empty result: running 0.73.0, an offer
  // of 0.73.0 compares as 0 and gives none, while 0.74.0 is returned.
  if (config::compare_semver(*offered, *current) <= 0) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>{std::move(info.value())};
}

Status download_and_install(const UpdaterConfig& config, const UpdateInfo& info,
                            const UpdateProgressFn& progress) {
  const auto install_failed = [](const std::string& why) { return fail("update install failed: " + why); };
  // The key, the versions, the address and the folder are all checked before the download, so a
  // bad setup fails without any network traffic.
  auto key = parse_minisign_public_key(config.public_key);
  if (!key.ok()) return install_failed("the built-in update key is unusable: " + key.error());
  auto current = config::parse_semver(config.current_version);
  if (!current.ok()) return install_failed(current.error());
  auto offered = config::parse_semver(info.version);
  if (!offered.ok()) return install_failed(offered.error());
  // Tested again although check_for_update filters too, because this function accepts any
  // UpdateInfo from its caller and must not install an older or equal version.
  if (config::compare_semver(*offered, *current) <= 0) {
    return install_failed("version " + info.version + " is not newer than the running version " +
                          config.current_version);
  }
  if (!is_https(info.url)) return install_failed("the package address is not an https address");
  if (config.install_dir.empty() || !std::filesystem::is_directory(config.install_dir)) {
    return install_failed("the program folder " + config.install_dir.string() + " does not exist");
  }

  // 1. Download into a private temporary file; it is removed whatever happens.
  auto temp_dir = platform::private_temp_dir_in(updater_temp_dir());
  if (!temp_dir.ok()) return install_failed(temp_dir.error());
  auto download = platform::create_temp_file_in(*temp_dir, "update-", ".tar.gz");
  if (!download.ok()) return install_failed(download.error());
  Fetch fetch{info.url, config.test_ca_file, kPackageLimit, 0};
  auto fetched = curl_fetch(
      fetch,
      [&](std::optional<std::uint64_t> length) {
        if (progress) progress({UpdateProgress::Kind::Started, length, 0});
      },
      [&](std::string_view chunk) -> Status {
        // The piece is written before it is reported, so progress counts only bytes handed to the
        // file. A write error is returned to curl_fetch, which then stops curl.
        if (auto written = download->write(chunk); !written.ok()) return written;
        if (progress) progress({UpdateProgress::Kind::Progress, std::nullopt, chunk.size()});
        return {};
      });
  if (!fetched.ok()) return fail("update download failed: " + fetched.error());
  // Closed before the signature check, which opens the file by its path, so an error on closing
  // ends the install before anything is read back.
  if (auto closed = download->close(); !closed.ok()) return install_failed(closed.error());

  // 2. Nothing of the package is used before its signature holds.
  if (auto verified = verify_minisign_file(*key, info.signature, download->path()); !verified.ok()) {
    return fail("update signature check failed: " + verified.error());
  }

  // 3. Unpack beside the program folder (same file system, so the swap is one rename).
  auto staging = make_sibling_dir(config.install_dir, ".update");
  if (!staging.ok()) return install_failed(staging.error());
  // From here on every return removes whatever lies at the staging path: the unpacked copy before
  // the swap, the old program after it.
  RemoveOnExit cleanup{*staging};
  if (auto unpacked = unpack_update_package(download->path(), *staging); !unpacked.ok()) {
    return install_failed(unpacked.error());
  }
  // Checked before the swap, so a correctly signed package without a runnable program never takes
  // the program folder's place.
  if (!is_executable_file(*staging / config.program_name)) {
    return install_failed("the package does not hold the program " + config.program_name);
  }
  // mkdtemp creates the staging folder with access for its owner only. The old folder's mode is
  // copied over, since after the swap other users would otherwise be locked out of the program.
  // The mask 07777 drops the file type bits and keeps the permissions.
  struct stat rights {};
  if (::stat(config.install_dir.c_str(), &rights) == 0) {
    ::chmod(staging->c_str(), rights.st_mode & 07777);
  }

  // 4. Swap, then arm the verification; without a marker the old folder goes back.
  if (auto swapped = swap_folders(*staging, config.install_dir); !swapped.ok()) {
    return install_failed("the program folder could not be replaced: " + swapped.error());
  }
  if (auto armed = arm_update_verification_in(config.marker_dir, info.version); !armed.ok()) {
    // The swap is symmetric, so the same call undoes it; the new copy is then back at the staging
    // path and gets removed.
    if (auto back = swap_folders(*staging, config.install_dir); !back.ok()) {
      log_line("download_and_install", "could not put the old program folder back", back.error());
      cleanup.path.clear();  // it now holds the old program: keep it for the user
    }
    return install_failed(armed.error());
  }
  // The staging path now holds the old program, removed by `cleanup`.
  if (progress) progress({UpdateProgress::Kind::Finished, std::nullopt, 0});
  return {};
}

Updater::Updater(UpdaterConfig config, std::function<void()> restart)
    : config_(std::move(config)), restart_(std::move(restart)) {}

Result<std::optional<UpdateInfo>> Updater::check() {
  auto found = check_for_update(config_);
  // The lock is taken only after the network work, so a slow check does not hold up other callers.
  // A failed check also clears an earlier offer.
  std::lock_guard lock(mutex_);
  pending_ = found.ok() ? *found : std::nullopt;
  return found;
}

Status Updater::download_and_install(const UpdateProgressFn& progress) {
  UpdateInfo info;
  {
    std::lock_guard lock(mutex_);
    if (installing_) return fail("update install failed: an update is already being installed");
    if (!pending_) return fail("update install failed: no update is pending");
    info = *pending_;
    // The flag, not the mutex, keeps a second install out, so the lock is not held during the long
    // download. The work goes on with a copy of the offer, which a check running meanwhile cannot
    // change.
    installing_ = true;
  }
  // The namespace is needed here: inside the class the plain name would find this member function
  // instead of the free one.
  auto installed = updater::download_and_install(config_, info, progress);
  {
    std::lock_guard lock(mutex_);
    installing_ = false;
    // After a failure the offer stays, so the install can be tried again without a new check.
    if (installed.ok()) pending_.reset();
  }
  // Called without the lock held, so the callback may use this object without blocking itself. An
  // empty callback is skipped.
  if (installed.ok() && restart_) restart_();
  return installed;
}

}  // namespace korvane::updater
