/*
 * Turns a request into a running curl and reads the response heads that curl writes back. Starting
 * goes in a fixed order: find the program, quote the secrets into a temporary configuration file,
 * build the arguments with that file's path, then spawn, with pipes chosen by what the request
 * reads and writes. The child and its file travel together, so the file lasts as long as the run.
 * Reading heads needs no process: lines go through one small reader that gathers heads, and the
 * lookups then work on the gathered fields.
 */
#include "platform/curl.hpp"

#include <cerrno>
#include <limits>

#include "base/text.hpp"
#include "platform/os_error.hpp"
#include "platform/tools.hpp"

namespace korvane::platform {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Refuses a number that does not fit 64 bits before the multiplication could wrap. With
// 1844674407370955161 read so far, a next digit 5 gives exactly the maximum and passes; a 6 lowers
// the bound to 1844674407370955160 and is refused.
std::optional<std::uint64_t> read_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "HTTP/1.1 200 OK", "HTTP/2 302": three digits after the first blank.
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto code = line.substr(space + 1, 3);
  // The code must be exactly three characters, ended by a blank or the line's end. "HTTP/2 302"
  // ends right after the code and gives 302; "HTTP/1.1 2000" has a fourth digit there and gives 0.
  if (code.size() != 3 || (line.size() > space + 4 && line[space + 4] != ' ')) return 0;
  int status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// A value in double quotes, as curl's configuration file reads it back.
Result<std::string> config_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      // The quoted form has no escape for NUL, so the value is refused rather than passed on
      // changed.
      case '\0': return fail(os_error_text(EINVAL));
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A raw line feed would end the configuration line, and the rest of the value would be read
      // as another option.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// The secret URL and secret headers are left out here without a word; curl_config writes them. A
// caller that builds arguments for such a request must pass the file that holds them.
std::vector<std::string> curl_args(const CurlRequest& request, const std::filesystem::path& config_file) {
  // -q counts only as the very first argument. -sS: no progress meter, but curl's one line of
  // error on standard error.
  std::vector<std::string> args = {"-q", "-sS"};
  const auto add = [&args](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  switch (request.protocols) {
    case CurlProtocols::Any: break;
    // The "=" sets the list to exactly these protocols instead of adding to curl's default one.
    case CurlProtocols::Web: add({"--proto", "=http,https"}); break;
    case CurlProtocols::Https: add({"--proto", "=https", "--proto-redir", "=https", "--tlsv1.2"}); break;
  }
  if (request.ca_file) add({"--cacert", request.ca_file->string()});
  if (request.fail_on_http_error) add({"-f"});
  if (request.follow_redirects) add({"-L"});
  if (request.max_redirects) add({"--max-redirs", std::to_string(*request.max_redirects)});
  if (request.connect_seconds) add({"--connect-timeout", std::to_string(*request.connect_seconds)});
  if (request.max_seconds) add({"--max-time", std::to_string(*request.max_seconds)});
  if (request.stall) {
    add({"--speed-limit", std::to_string(request.stall->bytes_per_second), "--speed-time",
         std::to_string(request.stall->seconds)});
  }
  if (request.max_filesize) add({"--max-filesize", std::to_string(*request.max_filesize)});
  if (!request.method.empty()) add({"-X", request.method});
  for (const auto& header : request.headers) add({"-H", header});
  if (request.data) add({"--data-binary", *request.data});
  if (request.head_only) add({"-I"});
  if (request.dump_heads) add({"--suppress-connect-headers", "--dump-header", "-"});
  switch (request.body) {
    case CurlBody::Stdout: break;
    case CurlBody::Discard: add({"-o", "/dev/null"}); break;
    case CurlBody::File: add({"-o", request.output_file.string()}); break;
  }
  if (request.resume) add({"-C", "-"});
  if (!request.write_out.empty()) add({"-w", request.write_out});
  if (!config_file.empty()) add({"-K", config_file.string()});
  if (!request.secret_url && !request.url.empty()) add({"--url", request.url});
  return args;
}

// Gives one line per secret, such as header = "Name: value". An empty text tells start_curl that
// no file is needed, so nothing else may be written here for a request without secrets.
Result<std::string> curl_config(const CurlRequest& request) {
  std::string text;
  const auto line = [&text](std::string_view key, std::string_view value) -> Status {
    auto quoted = config_value(value);
    if (!quoted) return Error{quoted.error()};
    text += std::string(key) + " = " + *quoted + "\n";
    return {};
  };
  if (request.secret_url) {
    if (auto added = line("url", request.url); !added) return Error{added.error()};
  }
  for (const auto& header : request.secret_headers) {
    if (auto added = line("header", header); !added) return Error{added.error()};
  }
  return text;
}

// Sets `failure` on each way out, to None on success. The file belongs to this call until the
// child runs, so a failed spawn also lets go of it.
Result<CurlChild> start_curl(const CurlRequest& request, CurlStartFailure& failure) {
  const auto program = find_tool(Tool::Curl);
  if (!program || program->empty()) {
    failure = CurlStartFailure::Missing;
    return fail(os_error_text(ENOENT));
  }
  auto config_text = curl_config(request);
  if (!config_text) {
    // This reason also covers a secret that cannot be quoted, before a file exists.
    failure = CurlStartFailure::ConfigFile;
    return Error{config_text.error()};
  }
  std::optional<TempFile> config;
  if (!config_text->empty()) {
    auto written = write_temp_file("korvane-curl-", ".conf", *config_text);
    if (!written) {
      failure = CurlStartFailure::ConfigFile;
      return Error{written.error()};
    }
    config.emplace(std::move(*written));
  }

  Command command;
  command.program = program->string();
  command.args = curl_args(request, config ? config->path() : std::filesystem::path());
  command.env.set_all(request.env);
  // Only the exact text "@-" makes curl read standard input. In other cases it gets the null
  // device, so it cannot take the program's own input.
  command.in = request.data == "@-" ? Stdio::Pipe : Stdio::Null;
  // A discarded body alone is no reason to drop the pipe: heads or the "-w" text may still come
  // that way, as with a request that wants only the status code printed.
  const bool writes_out = request.body == CurlBody::Stdout || request.dump_heads || !request.write_out.empty();
  command.out = writes_out ? Stdio::Pipe : Stdio::Null;
  command.err = Stdio::Pipe;
  auto child = spawn(command);
  if (!child) {
    failure = CurlStartFailure::Start;
    return Error{child.error()};
  }
  failure = CurlStartFailure::None;
  return CurlChild(std::move(config), std::move(*child));
}

Result<CurlChild> start_curl(const CurlRequest& request) {
  CurlStartFailure failure{};
  return start_curl(request, failure);
}

// `failure` tells about the start only. When it is None and the result is still an error, the
// error came from the exchange with the running child. `started` holds the configuration file
// until that exchange returns.
Result<RunOutput> run_curl(const CurlRequest& request, std::optional<std::string_view> input,
                           CurlStartFailure& failure) {
  auto started = start_curl(request, failure);
  if (!started) return Error{started.error()};
  return started->child().communicate(input);
}

Result<RunOutput> run_curl(const CurlRequest& request, std::optional<std::string_view> input) {
  CurlStartFailure failure{};
  return run_curl(request, input, failure);
}

// Searches from the back, so the last field wins. The view points into this head's own storage and
// must not outlive it or a change to its fields.
std::optional<std::string_view> ResponseHead::field(std::string_view name) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (equals_folded(it->first, name)) return it->second;
  }
  return std::nullopt;
}

// Unlike `field`, a later value that does not read leaves an earlier one standing: "10" followed
// by "abc" gives 10, while "10" followed by "12" gives 12.
std::optional<std::uint64_t> ResponseHead::content_length() const {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : fields) {
    if (!equals_folded(name, "content-length")) continue;
    // Up to a second colon, as the probe has always read it.
    if (auto read = read_decimal(trim_blanks(std::string_view(value).substr(0, value.find(':'))))) length = read;
  }
  return length;
}

// 200 and 404 are final; 100, 302 and the 0 of an unreadable status line are not.
bool ResponseHead::is_final() const { return status >= 200 && (status < 300 || status >= 400); }

// Only the first empty line after a head gives true; further ones find no open head. A new status
// line starts the next head even while one is open, and then the earlier head is never reported as
// ended.
bool ResponseHeadReader::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    const bool ended = open_;
    open_ = false;
    return ended;
  }
  if (line.size() >= 5 && equals_folded(line.substr(0, 5), "http/")) {
    heads_.push_back(ResponseHead{status_of(line), {}});
    open_ = true;
    return false;
  }
  const auto colon = line.find(':');
  // An open head implies that `heads_` is not empty, so back() is valid. Only the first colon
  // splits the line: "Date: 10:20" keeps "10:20" as its value.
  if (open_ && colon != std::string_view::npos) {
    heads_.back().fields.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trim_blanks(line.substr(colon + 1))));
  }
  return false;
}

// A head cut off before its empty line is returned too, since the heads are taken whether or not
// they ended.
std::vector<ResponseHead> parse_response_heads(std::string_view text) {
  ResponseHeadReader reader;
  for (const auto line : split_lines(text)) reader.add_line(line);
  return reader.heads();
}

}  // namespace korvane::platform
