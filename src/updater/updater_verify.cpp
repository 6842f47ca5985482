/*
 * Keeps the promise of an update across a restart and picks the folder for its downloads. The
 * functions that take an identifier only look up the data folder and pass it to their `_in` forms,
 * which do the work, so tests can name a folder directly. Arming writes the marker and consuming
 * reads it back, with the file as the only link between the two runs. The temporary folder is
 * chosen by really writing to the candidates, and the choice is shared by all threads under one
 * mutex.
 */
#include "updater/updater_verify.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/os_error.hpp"

namespace korvane::updater {
namespace {

constexpr const char* kProbeName = ".korvane-updater-probe";

// The marker's expected version, or none when the file is not a valid marker: a JSON object
// with a string `expectedVersion`, an optional `expectedBundle` that is a string or null, any
// other keys, no key twice.
std::optional<std::string> read_marker(std::string_view text) {
  auto parsed = parse_json(text, {.reject_duplicate_keys = true});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json& marker = *parsed;
  const auto version = marker.find("expectedVersion");
  if (version == marker.end() || !version->is_string()) return std::nullopt;
  if (const auto bundle = marker.find("expectedBundle");
      bundle != marker.end() && !bundle->is_string() && !bundle->is_null()) {
    return std::nullopt;
  }
  return version->get<std::string>();
}

std::mutex g_temp_mutex;
// Empty means the system's folder, which `updater_temp_dir` then looks up anew on each call.
std::optional<std::filesystem::path> g_chosen_temp;

// The system's temporary folder as a path, whether or not it exists yet.
std::filesystem::path system_temp_dir() {
  if (auto value = platform::env_nonempty("TMPDIR")) return *value;
  return "/tmp";
}

// Compares the texts only, without touching the disk: "/var/../tmp" equals "/tmp", but a link and
// its target differ.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

ordered_json update_verification_to_json(const UpdateVerification& verification) {
  ordered_json reply = ordered_json::object();
  reply["outcome"] = verification.outcome;
  // Success carries no versions, since both would be the same. The keys keep the order in which
  // they are set here.
  if (verification.outcome != "success") {
    reply["expected"] = verification.expected;
    reply["actual"] = verification.actual;
  }
  return reply;
}

Result<std::filesystem::path> marker_dir_for(const std::string& identifier) {
  auto dir = platform::framework_data_dir(identifier);
  // An empty or relative folder is refused, as the marker would otherwise depend on the working
  // directory, which may differ after the restart.
  if (!dir.is_absolute()) return fail("app_data_dir not available: no home folder is known");
  return dir;
}

Status arm_update_verification(const std::string& identifier, std::string_view expected_version) {
  // An empty version is refused before the folder is even looked up.
  if (utf8::trim(utf8::decode_lossy(expected_version)).empty()) {
    return fail("expected_version must not be empty");
  }
  auto dir = marker_dir_for(identifier);
  if (!dir.ok()) return fail(dir.error());
  return arm_update_verification_in(*dir, expected_version);
}

Status arm_update_verification_in(const std::filesystem::path& data_dir,
                                  std::string_view expected_version) {
  // Trimmed because consuming compares exact texts: " 1.4.0 " is stored as "1.4.0" and can then
  // equal the running version. The check for empty is repeated for callers that come here
  // directly.
  const std::string version = utf8::trim(utf8::decode_lossy(expected_version));
  if (version.empty()) return fail("expected_version must not be empty");
  ordered_json marker = ordered_json::object();
  marker["expectedVersion"] = version;
  auto written = platform::write_file_atomic(data_dir / kMarkerFileName, dump_compact(marker));
  if (!written.ok()) return fail("write marker failed: " + written.error());
  return {};
}

Result<std::optional<UpdateVerification>> consume_update_verification(
    const std::string& identifier, const std::string& running_version) {
  auto dir = marker_dir_for(identifier);
  if (!dir.ok()) return fail(dir.error());
  return consume_update_verification_in(*dir, running_version);
}

Result<std::optional<UpdateVerification>> consume_update_verification_in(
    const std::filesystem::path& data_dir, const std::string& running_version) {
  const auto path = data_dir / kMarkerFileName;
  const auto read = platform::read_whole_file(path);
  // No file is the normal case, when no update is pending. Other read errors are reported.
  if (read.error == ENOENT) return std::optional<UpdateVerification>{};
  if (!read.bytes) return fail("consume marker failed: " + platform::os_error_text(read.error));
  // Bytes that are not UTF-8 give an error, while valid text that is no usable marker gives none
  // below. Neither case removes the file.
  if (!utf8::is_valid(*read.bytes)) {
    return fail("consume marker failed: stream did not contain valid UTF-8");
  }
  auto expected = read_marker(*read.bytes);
  if (!expected || utf8::trim(*expected).empty()) return std::optional<UpdateVerification>{};

  // Exact texts: a hand-edited marker with a stray blank does not match.
  if (*expected == running_version) {
    // A marker already gone is fine, as another call may have removed it first. Any other failure
    // hides the success, and since the file stays, the next call tries again.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail("consume marker failed: " + platform::os_error_text(errno));
    }
    return std::optional<UpdateVerification>{UpdateVerification{"success", {}, {}}};
  }
  // With 1.5.0 expected and 1.4.0 running, the reply carries both, in that order.
  return std::optional<UpdateVerification>{
      UpdateVerification{"versionMismatch", *expected, running_version}};
}

bool probe_dir_writable(const std::filesystem::path& dir) {
  struct stat info {};
  // `stat` follows links, so a link to a folder is accepted.
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  const auto probe = dir / kProbeName;
  // Creating a file is the real test, as it also fails on a read-only mount. O_NOFOLLOW makes a
  // link under the probe's name fail, so that O_TRUNC cannot empty the file it points to.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

Result<std::filesystem::path> ensure_updater_temp_dir() {
  return ensure_updater_temp_dir_with(system_temp_dir(),
                                      platform::app_dir(platform::AppDirKind::Cache));
}

Result<std::filesystem::path> ensure_updater_temp_dir_with(const std::filesystem::path& system_temp,
                                                           const std::filesystem::path& cache_dir) {
  std::optional<std::filesystem::path> chosen;
  if (probe_dir_writable(system_temp)) {
    chosen = system_temp;
  } else {
    // The folder may only be missing, so it is made and probed again. The second probe is needed
    // because `create_directories` also reports no error for a folder that exists but cannot be
    // written.
    std::error_code ec;
    std::filesystem::create_directories(system_temp, ec);
    if (!ec && probe_dir_writable(system_temp)) chosen = system_temp;
  }
  if (!chosen) {
    const auto fallback = cache_dir / "updater-tmp";
    std::error_code ec;
    std::filesystem::create_directories(fallback, ec);
    if (ec) return fail(platform::os_error_text(ec));
    if (!probe_dir_writable(fallback)) return fail("fallback temp dir not usable");
    chosen = fallback;
  }
  // The lock is taken only now, so the slow disk work above holds up no reader. A failure has
  // returned before this point and leaves the earlier choice in place.
  std::lock_guard lock(g_temp_mutex);
  if (same_path(*chosen, system_temp)) {
    g_chosen_temp.reset();
  } else {
    g_chosen_temp = *chosen;
  }
  return *chosen;
}

std::filesystem::path updater_temp_dir() {
  std::lock_guard lock(g_temp_mutex);
  return g_chosen_temp.value_or(system_temp_dir());
}

}  // namespace korvane::updater
