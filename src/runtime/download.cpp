/*
 * Runs curl as a child process to probe a status, fetch a short text or download a file. In a
 * download two curls work side by side: HeaderAnswer learns the length and digest, while the
 * attempt loop writes the part file, hashes it as it grows and reports progress. When the transfer
 * ends, attempt_outcome weighs exit code and size, then verify decides whether the part file may
 * take the target's name. The part file and its FileDigest must stay in step: both survive a
 * continued attempt and both are cleared for a fresh one.
 */
#include "runtime/download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <limits>
#include <thread>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/curl.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "runtime/digest.hpp"
#include "runtime/install_progress.hpp"

namespace korvane::runtime {
namespace {

constexpr std::chrono::milliseconds kPoll{500};
// Each tick looks at curl and hashes the new bytes; about 25 of them pass between two progress
// events.
constexpr std::chrono::milliseconds kTick{20};
constexpr int kAttempts = 3;

std::optional<std::uint32_t> read_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tests before multiplying, since the product could wrap: after 429496729 the digit 5 still
    // fits (4294967295), the digit 6 is refused.
    if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void remove_quietly(const std::filesystem::path& path) {
  // The error is dropped: the file may well not exist, and a cleanup must not hide the failure
  // that led to it.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A curl request of `url` over the transport.
platform::CurlRequest over(const DownloadTransport& transport, const std::string& url) {
  platform::CurlRequest request;
  request.url = url;
  if (transport.https_only) request.protocols = platform::CurlProtocols::Https;
  request.ca_file = transport.ca_file;
  request.env = transport.env;
  return request;
}

std::string start_failed(const std::string& why) { return "curl-Start fehlgeschlagen: " + why; }

// A download's error names its step and, beside it, why it failed.
std::string failed_text(const std::string& note, const std::string& cause) {
  return "Download fehlgeschlagen (" + note + ")" + (cause.empty() ? "" : ": " + cause);
}

constexpr const char* kUnsoundFile = "Datei beschädigt oder im falschen Format";
constexpr const char* kNoLength = "Server nennt keine Dateigröße";

// Whether the finished part file counts: its digest, or without one its integrity.
Status verify(const std::filesystem::path& part, const std::filesystem::path& target,
              const std::optional<std::string>& expected, FileDigest& digest,
              const DownloadCheck& check, const std::string& note) {
  if (expected) {
    // Picks up what curl wrote after the last tick, so the digest covers the whole file.
    if (auto read = digest.catch_up(part); !read) return read;
    const std::string actual = digest.hex();
    if (actual != *expected) {
      log_line("curl_download", "digest mismatch, file discarded", target.filename().string());
      if (check.mismatch_text) return fail(check.mismatch_text(*expected, actual));
      return fail(digest_mismatch_text(target.filename().string(), *expected, actual));
    }
    return {};
  }
  log_line("curl_download", "not checked by digest: none published", target.filename().string());
  // With neither a digest nor an integrity function the file passes.
  if (check.integrity && !check.integrity(part)) {
    log_line("curl_download", "integrity check failed, file discarded", target.filename().string());
    return fail(failed_text(note, kUnsoundFile));
  }
  return {};
}

// The header probe's answer, run on a thread of its own; an unanswered probe counts as empty.
class HeaderAnswer {
 public:
  // launch::async starts the probe at once. The future's destructor waits for that thread, so
  // leaving curl_download early still lasts until the probe has ended.
  explicit HeaderAnswer(platform::CurlRequest request)
      : run_(std::async(std::launch::async, [request = std::move(request)] {
          auto ran = platform::run_curl(request);
          return ran.ok() ? parse_header_probe(ran->out) : HeaderProbe{};
        })) {}

  const HeaderProbe* if_ready() {
    // A future gives its value once, so it moves into probe_, from where both accessors serve it.
    if (!probe_ && run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) probe_ = run_.get();
    return probe_ ? &*probe_ : nullptr;
  }

  const HeaderProbe& get() {
    if (!probe_) probe_ = run_.get();
    return *probe_;
  }

 private:
  std::future<HeaderProbe> run_;
  std::optional<HeaderProbe> probe_;
};

}  // namespace

std::uint32_t parse_http_status(std::string_view output) {
  const std::string text = utf8::trim(utf8::decode_lossy(output));
  return read_decimal(text).value_or(0);
}

std::uint32_t curl_http_status(const std::string& url) {
  auto request = over({}, url);
  request.body = platform::CurlBody::Discard;
  request.write_out = "%{http_code}";
  request.max_seconds = 3;
  auto ran = platform::run_curl(request);
  if (!ran.ok()) return 0;
  // curl prints 000 when no response came, which reads as 0 like any other non-answer.
  return parse_http_status(ran->out);
}

HeaderProbe parse_header_probe(std::string_view output) {
  HeaderProbe probe;
  const auto heads = platform::parse_response_heads(output);
  if (heads.empty()) return probe;
  probe.answered = heads.back().is_final() && heads.back().status >= 200 && heads.back().status < 300;
  // Only the final response's length counts: a redirect's own would fail every attempt.
  if (auto length = heads.back().content_length(); length && *length != 0) probe.length = length;
  // The digest may stand on a redirect rather than on the final response, so each head is
  // searched; a later valid digest replaces an earlier one.
  for (const auto& head : heads) {
    auto value = head.field("x-linked-etag");
    if (!value) continue;
    if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
      value = value->substr(1, value->size() - 2);
    }
    if (auto digest = normalize_sha256(*value)) probe.sha256 = *digest;
  }
  return probe;
}

AttemptOutcome attempt_outcome(int exit_code, std::optional<std::uint64_t> expected,
                               std::uint64_t size) {
  // With 1000 bytes expected, exit 0 with 1000 on disk is Success, exit 0 with 800 is Retry, and
  // so is a failed transfer. With no known size, exit 0 is taken as complete, but a failure means
  // RetryAfresh, as a continued file could not be checked for its length.
  if (exit_code == 0) {
    return !expected || *expected == size ? AttemptOutcome::Success : AttemptOutcome::Retry;
  }
  return expected ? AttemptOutcome::Retry : AttemptOutcome::RetryAfresh;
}

std::string curl_failure_reason(int exit_code, std::string_view error_output) {
  switch (exit_code) {
    case 0:
      return "";
    case 1:
      return "Adresse nicht erlaubt (nur HTTPS)";
    case 6:
      return "Host nicht gefunden";
    case 7:
      return "keine Verbindung zum Server";
    case 18:
    case 56:
      return "Verbindung abgebrochen";
    case 22: {
      // "curl: (22) The requested URL returned error: 404"
      const auto at = error_output.rfind("error: ");
      std::uint32_t http = 0;
      if (at != std::string_view::npos) {
        // At most three digits are taken after the 7 characters of "error: ". If there are none,
        // from_chars leaves http at 0 and the text goes without a number.
        const auto digits = error_output.substr(at + 7, 3);
        std::from_chars(digits.data(), digits.data() + digits.size(), http);
      }
      return http != 0 ? "HTTP-Status " + std::to_string(http) : std::string("HTTP-Fehler");
    }
    case 23:
      return "Datei nicht schreibbar";
    case 28:
      return "Zeitüberschreitung";
    case 35:
    case 60:
      return "TLS-Fehler (Zertifikat oder Verbindung)";
    default:
      return "curl-Fehler " + std::to_string(exit_code);
  }
}

platform::CurlRequest download_attempt(const std::string& url, const std::filesystem::path& part,
                                       int attempt, const DownloadTransport& transport) {
  auto request = over(transport, url);
  // Otherwise curl would save the server's error page as the file and exit with 0.
  request.fail_on_http_error = true;
  request.follow_redirects = true;
  request.body = platform::CurlBody::File;
  request.output_file = part;
  request.resume = attempt > 1;
  return request;
}

Result<FetchedText> curl_fetch_text(const std::string& url, std::uint64_t limit,
                                    const DownloadTransport& transport) {
  auto request = over(transport, url);
  request.follow_redirects = true;
  request.max_filesize = limit;
  request.write_out = "\n%{http_code}";
  auto run = platform::run_curl(request);
  if (!run.ok()) return fail(start_failed(run.error()));
  const platform::RunOutput& ran = *run;
  if (!ran.status.success()) {
    std::string detail = utf8::cut_chars(utf8::trim(utf8::decode_lossy(ran.err)), 400);
    return fail(detail.empty() ? "curl: " + ran.status.describe() : detail);
  }
  // The status follows the body on a line of its own.
  const auto cut = ran.out.rfind('\n');
  if (cut == std::string::npos) return fail("curl: keine Antwort");
  FetchedText fetched;
  fetched.status = parse_http_status(std::string_view(ran.out).substr(cut + 1));
  // The last newline comes from write_out, so newlines within the body, or at its end, stay part
  // of it.
  fetched.body = ran.out.substr(0, cut);
  // max_filesize may not catch a response of unannounced length, so the received bytes are
  // measured too.
  if (fetched.body.size() > limit) return fail("curl: Antwort zu gross");
  return fetched;
}

std::filesystem::path part_path(const std::filesystem::path& target) {
  auto part = target;
  // Appended to the name, not added as a folder: model.gguf gives model.gguf.part. Part and target
  // share a folder, so the final rename stays on one file system.
  part += ".part";
  return part;
}

Status curl_download(platform::Shell& shell, const std::string& event, const std::string& url,
                     const std::filesystem::path& target, const std::string& phase,
                     const std::string& note, const DownloadCheck& check,
                     const DownloadTransport& transport) {
  // A bare file name has an empty parent, which create_directories would reject.
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(platform::os_error_text(ec));
  }
  const auto send = [&](std::uint8_t pct) {
    if (event.empty()) return;
    send_install_progress(shell, event, InstallProgress{phase, pct, note});
  };

  // The header probe runs beside the download: its answer is needed only for the progress, the
  // length rule and the check at the end, and waiting for it first costs a whole connection.
  auto probe_request = over(transport, url);
  probe_request.head_only = true;
  probe_request.follow_redirects = true;
  HeaderAnswer headers(std::move(probe_request));
  // A file no digest will check counts only when it came over HTTPS at its announced length.
  // Whether the publisher names one is known from the headers, so such a download waits for them.
  const bool unchecked = check.https_and_length_without_digest && !check.sha256 &&
                         (!check.digest_from_headers || !headers.get().sha256);
  // Only the transfer is narrowed to HTTPS; the probe already runs with the caller's transport.
  DownloadTransport attempt_transport = transport;
  if (unchecked) attempt_transport.https_only = true;
  const bool require_length = check.require_length || unchecked;
  const auto refused = [&] {
    log_line("curl_download", "refused: no length announced", target.filename().string());
    return fail(failed_text(note, kNoLength));
  };

  const auto part = part_path(target);
  // A part file left by an earlier run may belong to another version of the file.
  remove_quietly(part);
  // Lives across attempts: a continued part file keeps its first bytes and so keeps their hash.
  FileDigest digest;
  // Why the last attempt failed, for the step's error.
  std::string last_reason;

  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto started = platform::start_curl(download_attempt(url, part, attempt, attempt_transport));
    if (!started.ok()) return fail(start_failed(started.error()));
    auto& child = started->child();
    const auto error_output = child.take_error_output();
    send(0);
    std::optional<platform::ExitStatus> status;
    // The end is noticed within a tick; progress goes out at its own, slower pace.
    auto last_progress = std::chrono::steady_clock::now() - kPoll;
    for (;;) {
      status = child.try_wait();
      if (status) break;
      const HeaderProbe* probe = headers.if_ready();
      // A probe that got no answer says nothing yet: the transfer's own failure names the cause.
      if (probe && require_length && probe->answered && !probe->length) {
        // Killed and waited for before the removal, so curl no longer writes to the file.
        child.kill();
        (void)child.wait();
        remove_quietly(part);
        return refused();
      }
      (void)digest.catch_up(part);
      const auto now = std::chrono::steady_clock::now();
      // last_progress starts one kPoll in the past, so the first known length is reported at once.
      if (probe && probe->length && now - last_progress >= kPoll) {
        last_progress = now;
        if (auto size = size_on_disk(part)) {
          // 300 of 1200 bytes give 25. parse_header_probe drops a length of 0, so the division is
          // defined; 100 is kept for the renamed file.
          const auto share = std::min(*size, *probe->length) * 100 / *probe->length;
          send(static_cast<std::uint8_t>(std::min<std::uint64_t>(99, share)));
        }
      }
      std::this_thread::sleep_for(kTick);
    }
    // A transfer that outran the probe waits for it here.
    const HeaderProbe& probe = headers.get();
    const auto expected_size = probe.length;
    // A curl ended by a signal has no exit code; -1 makes it a failed attempt.
    const int exit_code = status->code.value_or(-1);
    // A transfer that failed as well counts as a failed attempt below, with its own cause.
    if (require_length && !expected_size && (probe.answered || exit_code == 0)) {
      remove_quietly(part);
      return refused();
    }
    std::optional<std::string> expected_digest = check.sha256;
    if (!expected_digest && check.digest_from_headers) expected_digest = probe.sha256;
    const std::uint64_t size = size_on_disk(part).value_or(0);
    last_reason = curl_failure_reason(exit_code, error_output ? error_output->read_all() : "");
    // curl exited with 0, so the sizes explain a mismatch: 800 of 1000 bytes. When they agree the
    // text is set but not used, as Success returns.
    if (last_reason.empty() && expected_size) {
      last_reason = "unvollständig (" + std::to_string(size) + " von " + std::to_string(*expected_size) +
                    " Bytes)";
    }
    switch (attempt_outcome(exit_code, expected_size, size)) {
      case AttemptOutcome::Success: {
        // A wrong digest or an unsound file ends the download without another attempt.
        if (auto verified = verify(part, target, expected_digest, digest, check, note); !verified) {
          remove_quietly(part);
          return verified;
        }
        std::error_code ec;
        // rename replaces an existing target in one step, so the old file stays in place until the
        // new one is verified.
        std::filesystem::rename(part, target, ec);
        if (ec) {
          remove_quietly(part);
          return fail(platform::os_error_text(ec));
        }
        send(100);
        return {};
      }
      case AttemptOutcome::Retry:
        log_line("curl_download", "attempt failed, continuing the partial file",
                 status->describe() + ", " + std::to_string(size) + " bytes");
        // Part file and digest stay as they are: the next attempt appends and catch_up goes on
        // from hashed_.
        break;
      case AttemptOutcome::RetryAfresh:
        log_line("curl_download", "attempt failed, starting afresh", status->describe());
        remove_quietly(part);
        // Cleared with the file, or the hash of the old bytes would be carried into the new file
        // if that had outgrown them by the next tick.
        digest.reset();
        break;
    }
  }
  remove_quietly(part);
  return fail(failed_text(note, last_reason));
}

}  // namespace korvane::runtime
