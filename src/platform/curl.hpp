#pragma once
/// The one way the program runs curl, and the one reader of the response heads it writes.
///
/// A request is data: what to ask for, the transport rules (the protocols allowed, the
/// certificate authority, environment pairs such as PATH and the proxy), the deadlines and where
/// the body goes. `curl_args` turns it into curl's arguments, always with "-q" first: curl
/// honours it only there, and it keeps every curlrc of the user out of the run. The URL is given
/// with "--url", so it is never read as an option. A secret (a webhook URL, a header with a
/// token) never stands on the command line, which every local user can read: it goes into a
/// private 0600 configuration file passed with "-K", removed once the run has ended.
///
/// curl writes one head per response when it follows redirects or gets an interim answer
/// (100 Continue); `ResponseHeadReader` reads them line by line, and the last one answers.
///
/// Safe from any thread; each run is a child process of its own, started by the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/temp.hpp"

namespace korvane::platform {

/// The protocols curl may use, redirects included.
enum class CurlProtocols {
  Any,    ///< curl's own choice
  Web,    ///< http and https
  Https,  ///< https alone, at TLS 1.2 or later
};

/// Where the response body goes.
enum class CurlBody {
  Stdout,   ///< standard output, for the caller to capture or read
  Discard,  ///< nowhere
  File,     ///< `CurlRequest::output_file`
};

/// A transfer slower than `bytes_per_second` for `seconds` is given up.
struct CurlStall {
  int bytes_per_second = 1;
  int seconds = 60;
};

struct CurlRequest {
  std::string url;
  /// The URL is a secret: it goes into the configuration file.
  bool secret_url = false;

  /// "POST" and the like; empty: curl's choice (GET, or HEAD with `head_only`).
  std::string method;
  /// Header lines ("Name: value") on the command line.
  std::vector<std::string> headers;
  /// Header lines that hold a secret: they go into the configuration file.
  std::vector<std::string> secret_headers;
  /// The body, in curl's "--data-binary" form: "@-" for standard input, "@<file>" for a file.
  std::optional<std::string> data;
  /// Ask for the heads alone.
  bool head_only = false;

  CurlProtocols protocols = CurlProtocols::Any;
  /// The certificate authority trusted instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;
  /// Set in curl's environment in this order, over the program's own.
  std::vector<std::pair<std::string, std::string>> env;

  bool follow_redirects = false;
  std::optional<int> max_redirects;
  /// An HTTP error status (400 and above) fails the run with exit code 22.
  bool fail_on_http_error = false;

  std::optional<int> connect_seconds;
  /// The whole run's limit.
  std::optional<int> max_seconds;
  std::optional<CurlStall> stall;
  /// A body announced or grown beyond this many bytes fails the run (exit code 63).
  std::optional<std::uint64_t> max_filesize;

  CurlBody body = CurlBody::Stdout;
  std::filesystem::path output_file;
  /// Continue `output_file` from its size on disk.
  bool resume = false;
  /// The heads go to standard output before the body (a proxy's answers to CONNECT left out).
  bool dump_heads = false;
  /// curl's "-w" text, printed on standard output after the transfer ("%{http_code}").
  std::string write_out;
};

/// curl's arguments for `request`; `config_file` is named with "-K" when not empty.
std::vector<std::string> curl_args(const CurlRequest& request, const std::filesystem::path& config_file = {});

/// The configuration file's text: the secret URL and header lines, each quoted; empty when the
/// request holds no secret. A secret holding NUL fails with the system's text of EINVAL.
Result<std::string> curl_config(const CurlRequest& request);

/// Why curl did not start; the error text is the system's in every case.
enum class CurlStartFailure {
  None,
  Missing,     ///< no curl found (the text of ENOENT)
  ConfigFile,  ///< the configuration file could not be written
  Start,       ///< the start itself failed
};

/// A started curl and the configuration file it reads, which goes only after the child is gone.
class CurlChild {
 public:
  Child& child() { return child_; }

 private:
  friend Result<CurlChild> start_curl(const CurlRequest&, CurlStartFailure&);
  CurlChild(std::optional<TempFile> config, Child child)
      : config_(std::move(config)), child_(std::move(child)) {}

  std::optional<TempFile> config_;  // declared first, so it is removed after the child's end
  Child child_;
};

/// Starts curl for `request`. Standard error is piped; standard input is piped when the body
/// comes from it; standard output is piped unless nothing is written there.
Result<CurlChild> start_curl(const CurlRequest& request, CurlStartFailure& failure);
Result<CurlChild> start_curl(const CurlRequest& request);

/// Starts curl, writes `input` to it (when the body comes from standard input) while collecting
/// both outputs, and waits for its end.
Result<RunOutput> run_curl(const CurlRequest& request, std::optional<std::string_view> input,
                           CurlStartFailure& failure);
Result<RunOutput> run_curl(const CurlRequest& request, std::optional<std::string_view> input = std::nullopt);

/// One response's head: its status line's code and its fields.
struct ResponseHead {
  /// From "HTTP/1.1 200 OK" or "HTTP/2 302"; 0 when the status line names none.
  int status = 0;
  /// Each field's name as sent and its value without the blanks around it.
  std::vector<std::pair<std::string, std::string>> fields;

  /// The value of the last field of that name (any letter case).
  std::optional<std::string_view> field(std::string_view name) const;
  /// The last Content-Length that reads as a decimal number (one leading "+" allowed); a field
  /// that does not read is passed over.
  std::optional<std::uint64_t> content_length() const;
  /// Whether it answers the request when redirects are followed: a status that is no interim
  /// answer (1xx) and no redirect (3xx).
  bool is_final() const;
};

/// Reads the heads curl writes ("-I", "--dump-header") line by line: a status line ("HTTP/…",
/// any letter case) begins a head, an empty line ends it, lines outside a head are passed over.
class ResponseHeadReader {
 public:
  /// Takes one line, without its line feed (a carriage return at its end is dropped). True when
  /// the line ended a head.
  bool add_line(std::string_view line);
  /// The heads so far, in order; the last one may still be open.
  const std::vector<ResponseHead>& heads() const { return heads_; }

 private:
  std::vector<ResponseHead> heads_;
  bool open_ = false;
};

/// Every head of `text`, in order.
std::vector<ResponseHead> parse_response_heads(std::string_view text);

}  // namespace korvane::platform
