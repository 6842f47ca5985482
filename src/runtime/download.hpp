#pragma once
/// The program's two curl routines: the HTTP status probe of the local model servers, and the
/// resumable, checked download of one file with progress events.
///
/// A download first asks for the headers (following redirects), then makes up to three curl
/// attempts into "<target>.part", continuing the partial file when the expected size is known.
/// The file is hashed while curl writes it; only a complete attempt whose digest (or, without a
/// digest, whose integrity check) holds is renamed to the target, so a broken or killed download
/// never counts as installed. Progress goes out as `InstallProgress` under the caller's event
/// name: 0 at every attempt's start, the share on disk every 500 ms (at most 99) while the size is
/// known, 100 once after the rename (none when the caller names no event).
///
/// Both routines block the calling thread (a worker, never the main thread) and keep no state;
/// they are safe to run on several threads at once for different targets.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/curl.hpp"
#include "platform/shell.hpp"

namespace korvane::runtime {

/// curl's "%{http_code}" output read as a number: digits after an optional "+", white space
/// around allowed; anything else, or a value beyond 32 bits, gives 0.
std::uint32_t parse_http_status(std::string_view output);

/// The status code of `url` (curl with a 3 s limit); 0 when curl cannot start or prints no
/// number (no answer, a refused connection, the time limit).
std::uint32_t curl_http_status(const std::string& url);

/// What the header probe ("curl -sIL") tells about the file.
struct HeaderProbe {
  /// The Content-Length of the final response of the redirect chain; none when that response
  /// names none or 0.
  std::optional<std::uint64_t> length;
  /// The SHA-256 the publisher states for the file (the model hub's X-Linked-Etag), from any
  /// response of the chain.
  std::optional<std::string> sha256;
  /// The chain ended in a success (2xx): only then does a missing length mean that the server
  /// names none, rather than that it could not be asked.
  bool answered = false;
};
HeaderProbe parse_header_probe(std::string_view output);

/// How one attempt ended, from curl's exit code, the expected size and the size on disk.
enum class AttemptOutcome {
  Success,
  Retry,         ///< failed; the partial file stays and the next attempt continues it
  RetryAfresh,   ///< failed; the partial file is deleted first
};
AttemptOutcome attempt_outcome(int exit_code, std::optional<std::uint64_t> expected,
                               std::uint64_t size);

/// Why a curl attempt failed, in German, from its exit code and its error line ("Host nicht
/// gefunden", "HTTP-Status 404", …); empty for exit code 0.
std::string curl_failure_reason(int exit_code, std::string_view error_output);

/// How curl reaches the server. The default: the program's own environment, any protocol.
struct DownloadTransport {
  /// Refuse anything but HTTPS, on redirects too.
  bool https_only = false;
  /// Tests only: the certificate authority curl trusts instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  /// Set in curl's environment, in this order (PATH, the proxy pairs).
  std::vector<std::pair<std::string, std::string>> env;
};

/// The request of attempt `attempt` (1 to 3): `url` into `part`, failing on an HTTP error
/// status and following redirects, from the second attempt on continuing the part file.
platform::CurlRequest download_attempt(const std::string& url, const std::filesystem::path& part,
                                       int attempt, const DownloadTransport& transport);

/// A small text fetched whole: the final status of the redirect chain and the body.
struct FetchedText {
  std::uint32_t status = 0;
  std::string body;
};

/// Fetches `url` (at most `limit` bytes) without failing on an HTTP error status, so the caller
/// tells a missing file (404) from a broken connection. Errors: "curl-Start fehlgeschlagen: …",
/// or curl's own message when no answer came.
Result<FetchedText> curl_fetch_text(const std::string& url, std::uint64_t limit,
                                    const DownloadTransport& transport = {});

/// How a finished file is checked before it counts.
struct DownloadCheck {
  /// The expected SHA-256 when the caller knows it (a pinned digest, a release's published one).
  std::optional<std::string> sha256;
  /// Take the publisher's digest from the header probe when `sha256` is not given.
  bool digest_from_headers = false;
  /// Without a digest: whether the file is sound (an archive that reads whole, a model file
  /// with its magic). Not given: the size check alone decides.
  std::function<bool(const std::filesystem::path& file)> integrity;
  /// The file counts only when the server announced its length (and it arrived at that length).
  bool require_length = false;
  /// A file that no digest checks (neither `sha256` nor, when asked for, one the headers name) is
  /// fetched over HTTPS only and counts only at its announced length. The header probe is then
  /// waited for before the transfer starts.
  bool https_and_length_without_digest = false;
  /// The text of a digest mismatch; not given: `digest_mismatch_text` of the target's name.
  std::function<std::string(const std::string& expected, const std::string& actual)> mismatch_text;
};

/// The part file of a download target: "<target>.part".
std::filesystem::path part_path(const std::filesystem::path& target);

/// Downloads `url` to `target`. Errors: the system's text when the target's folder cannot be
/// made; "curl-Start fehlgeschlagen: …" when curl cannot start; the digest mismatch text (the
/// file removed, no further attempt); "Download fehlgeschlagen ({note}): {cause}" after three
/// failed attempts (the last one's cause), a failed integrity check or a length that was required
/// and not announced, with no file left behind. An empty `event` sends no progress.
Status curl_download(platform::Shell& shell, const std::string& event, const std::string& url,
                     const std::filesystem::path& target, const std::string& phase,
                     const std::string& note, const DownloadCheck& check = {},
                     const DownloadTransport& transport = {});

}  // namespace korvane::runtime
