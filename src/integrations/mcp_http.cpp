#include "integrations/mcp_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "base/secret_mask.hpp"
#include "base/utf8.hpp"
#include "brain/engine_run.hpp"
#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "platform/server_pid.hpp"
#include "settings/engine_env.hpp"
#include "settings/storage.hpp"

namespace korvane::integrations {
namespace {

constexpr std::size_t kLineLimit = 64 * 1024;

const char* const kNetworkNeedsToken =
    "Netzwerkfreigabe erfordert aktiven Token-Schutz -- Server bleibt auf 127.0.0.1.";
const char* const kNetworkTokenTooShort =
    "Token zu kurz fuer Netzwerkfreigabe (mindestens 32 Zeichen, bitte neuen Token generieren) "
    "-- Server bleibt auf 127.0.0.1.";

// Four decimal parts of one to three digits, each at most 255, no leading zero.
bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::size_t digits = i - begin;
    if (digits == 0 || digits > 3) return false;
    if (digits > 1 && text[begin] == '0') return false;
    if (std::stoi(std::string(text.substr(begin, digits))) > 255) return false;
    if (++parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool is_ipv6(const std::string& text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Whether the token unlocks binding beyond this device.
bool network_token(const settings::Settings& settings) {
  return settings.mcp_http_auth_enabled &&
         utf8::char_count(utf8::trim(settings.mcp_http_token)) >= 32;
}

std::filesystem::path settings_file_of(const McpHttpSite& site) {
  return site.settings_file.empty() ? settings::settings_file_path() : site.settings_file;
}

std::filesystem::path pid_file_of(const McpHttpSite& site) {
  return site.pid_file.empty() ? platform::app_dir(platform::AppDirKind::State) / "mcp-http.pid"
                               : site.pid_file;
}

settings::Settings load(const McpHttpSite& site) {
  return settings::load_settings_from(settings_file_of(site), *site.defaults);
}

// The stored settings for a start: never the defaults in place of a document that does not load.
Result<settings::Settings> load_stored(const McpHttpSite& site) {
  return settings::load_stored_settings_from(settings_file_of(site), *site.defaults);
}

std::function<void(std::string_view)> log_sink(const McpHttpSite& site) {
  if (site.log) return site.log;
  return [](std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

void set_bind_error(BindErrorSlot& slot, std::optional<std::string> text, std::uint64_t* start) {
  std::lock_guard guard(slot.lock);
  slot.text = std::move(text);
  if (start) *start = ++slot.start;
}

// The server's identity as its pid file records it: the script and the flag first.
platform::ServerIdentity server_identity(const std::string& script, const std::string& host,
                                         std::uint16_t port) {
  return {script, {"--mcp-serve-http", "--host", host, "--port", std::to_string(port)}};
}

// A server an earlier run left behind is stopped only when it is still that server.
void stop_stale(const McpHttpSite& site, const std::string& script) {
  const auto file = pid_file_of(site);
  const auto recorded = platform::recorded_server_identity(file);
  if (recorded && recorded->program == script && recorded->args.size() == 5 &&
      recorded->args[0] == "--mcp-serve-http" && recorded->args[1] == "--host" &&
      recorded->args[3] == "--port") {
    platform::stop_stale_server(file, *recorded);
  }
  platform::remove_server_pid(file);
}

// Protection on and a token there, saved; the settings the server starts with, or why it must
// not start (a document that does not load stays as it is).
Result<settings::Settings> ensure_token(settings::Settings settings, const McpHttpSite& site) {
  if (settings.mcp_http_auth_enabled && !utf8::trim(settings.mcp_http_token).empty()) {
    return settings;
  }
  const std::string fresh = generate_mcp_http_token();
  const auto change = [&fresh](settings::Settings& s) {
    s.mcp_http_auth_enabled = true;
    if (utf8::trim(s.mcp_http_token).empty()) s.mcp_http_token = fresh;
  };
  const auto file = settings_file_of(site);
  auto saved = settings::change_settings_file(file, change, *site.defaults);
  if (saved) return load_stored(site);
  if (saved.error() == settings::kSettingsLeftUnchanged) return Error{saved.error()};
  // The server still gets a token; the user sees it once the settings can be saved again.
  log_line("start_mcp_http", "the generated token could not be saved", saved.error());
  change(settings);
  return settings;
}

}  // namespace

std::string default_route_probe() {
  return platform::env_nonempty("KORVANE_MCP_HTTP_ROUTE_PROBE").value_or("8.8.8.8");
}

McpHttp::~McpHttp() {
  // A reader still running ends with its stream; it holds its own share of the bind error.
  if (reader && reader->thread.joinable()) reader->thread.detach();
}

std::uint16_t effective_mcp_http_port(const settings::Settings& settings) {
  return settings.mcp_http_port == 0 ? kDefaultMcpHttpPort : settings.mcp_http_port;
}

bool mcp_http_protected(const settings::Settings& settings) {
  return settings.mcp_http_auth_enabled && !utf8::trim(settings.mcp_http_token).empty();
}

Result<std::string> resolve_mcp_http_host(const settings::Settings& settings) {
  const std::string& mode = settings.mcp_http_bind_mode;
  if (mode != "all" && mode != "custom") return std::string("127.0.0.1");
  if (!network_token(settings)) {
    // Protection is on with a short token: the status says protected, so the text says why.
    return fail(mcp_http_protected(settings) ? kNetworkTokenTooShort : kNetworkNeedsToken);
  }
  if (mode == "all") return std::string("0.0.0.0");
  const std::string address = utf8::trim(settings.mcp_http_bind_address);
  if (address.empty()) return fail("Keine IP-Adresse eingetragen -- Server bleibt auf 127.0.0.1.");
  if (is_ipv4(address)) return address;
  if (is_ipv6(address)) {
    return fail("IPv6-Adresse „" + address +
                "“ wird nicht unterstuetzt (nur IPv4) -- Server bleibt auf 127.0.0.1.");
  }
  return fail("Ungueltige IP-Adresse „" + address + "“ -- Server bleibt auf 127.0.0.1.");
}

std::string generate_mcp_http_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure random source: never hand out a guessable token
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kAlphabet[(bits >> count) & 0x3f]);
    }
  }
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3f]);
  return out;
}

namespace {

// Whether every byte is below 0x80, eight at a time: most server output is ASCII and needs no
// decoding.
bool is_ascii(std::string_view text) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    bits |= word;
  }
  for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Turns the stream's lines into log lines and the latest bind error. Nothing is allocated per
// line: the texts live in buffers kept from line to line.
class LineRelay {
 public:
  LineRelay(const std::shared_ptr<BindErrorSlot>& slot, std::uint64_t start,
            const std::function<void(std::string_view)>& log, const std::vector<std::string>& secrets)
      : slot_(slot), start_(start), log_(log), secrets_(secrets), logged_("MCP-HTTP: ") {}

  void take(const char* data, std::size_t size) {
    // One look over the whole chunk spares the lines of a chunk without a secret their own.
    const bool clean = !holds_secret({data, size});
    const char* end = data + size;
    while (data < end) {
      const char* feed = static_cast<const char*>(std::memchr(data, '\n', end - data));
      const char* stop = feed ? feed : end;
      const auto length = static_cast<std::size_t>(stop - data);
      if (feed && partial_.empty() && length <= kLineLimit) {
        finish({data, length}, clean);  // whole in this chunk: used where it lies
      } else {
        const std::size_t room = kLineLimit > partial_.size() ? kLineLimit - partial_.size() : 0;
        partial_.append(data, std::min(room, length));
        if (!feed) break;
        finish_partial();
      }
      data = feed + 1;
    }
    publish();
  }

  // The end of the stream: a last line without its line feed counts too.
  void close() {
    finish_partial();
    publish();
  }

 private:
  void finish_partial() {
    finish(partial_, false);
    partial_.clear();
  }

  void finish(std::string_view line, bool clean) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view text;
    if (is_ascii(line)) {
      while (!line.empty() && is_ascii_space(line.front())) line.remove_prefix(1);
      while (!line.empty() && is_ascii_space(line.back())) line.remove_suffix(1);
      text = line;
    } else {
      decoded_ = utf8::trim(utf8::decode_lossy(line));
      text = decoded_;
    }
    if (text.empty()) return;
    if (!clean && holds_secret(text)) {
      masked_ = mask_output_line(text, secrets_);
      text = masked_;
    }
    if (log_) {
      logged_.resize(kPrefix);
      logged_.append(text);
      log_(logged_);
    }
    latest_.assign(text);
    pending_ = true;
  }

  // Whether the line needs masking before it is logged or kept: it shows a secret the server was
  // handed, or a mark of the forms masked everywhere.
  bool holds_secret(std::string_view text) const {
    for (const auto& secret : secrets_) {
      if (secret.size() >= 4 && text.find(secret) != std::string_view::npos) return true;
    }
    return may_hold_secret(text);
  }

  // The latest line becomes the bind error once per chunk read: a reader of the status sees
  // the last line of what has arrived, as it would line by line.
  void publish() {
    if (!pending_) return;
    pending_ = false;
    std::lock_guard guard(slot_->lock);
    if (slot_->start != start_) return;
    if (slot_->text) slot_->text->assign(latest_);
    else slot_->text = latest_;
  }

  static constexpr std::size_t kPrefix = 10;  // "MCP-HTTP: "
  const std::shared_ptr<BindErrorSlot>& slot_;
  std::uint64_t start_;
  const std::function<void(std::string_view)>& log_;
  const std::vector<std::string>& secrets_;
  std::string partial_;  ///< a line that spans reads, cut at the limit
  std::string decoded_;
  std::string masked_;
  std::string logged_;
  std::string latest_;
  bool pending_ = false;
};

}  // namespace

void log_mcp_http_line(const std::shared_ptr<BindErrorSlot>& slot, std::uint64_t start, int fd,
                       std::string buffered, const std::function<void(std::string_view)>& log,
                       const std::vector<std::string>& secrets) {
  LineRelay relay(slot, start, log, secrets);
  relay.take(buffered.data(), buffered.size());
  std::string chunk(64 * 1024, '\0');
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    relay.take(chunk.data(), static_cast<std::size_t>(got));
  }
  relay.close();
  ::close(fd);
}

std::optional<std::string> local_address_towards(const std::string& probe) {
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, probe.c_str(), &to.sin_addr) == 1 &&
      ::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
      out = text;
    }
  }
  ::close(sock);
  return out;
}

namespace {

void stop_server(McpHttp& server, const McpHttpSite& site) {
  server.child.stop();
  std::optional<OutputReader> reader;
  {
    std::lock_guard guard(server.reader_lock);
    reader = std::move(server.reader);
    server.reader.reset();
  }
  if (!reader || !reader->thread.joinable()) return;
  // A grandchild of the engine may hold the stream open: after a while the reader is let go.
  if (reader->done.wait_for(site.reader_wait) == std::future_status::ready) {
    reader->thread.join();
  } else {
    log_line("stop_mcp_http", "the output reader is still running; it is left to end alone");
    reader->thread.detach();
  }
}

}  // namespace

void stop_mcp_http(McpHttp& server, const McpHttpSite& site) {
  std::lock_guard turn(server.turn_lock);
  stop_server(server, site);
}

Status start_mcp_http(McpHttp& server, const McpHttpSite& site) {
  std::lock_guard turn(server.turn_lock);
  stop_server(server, site);
  // The script as the command line will name it (made absolute).
  const auto base = brain::engine_command_for({}, site.engine);
  const std::string script = base.args.empty() ? std::string() : base.args.front();
  stop_stale(site, script);

  // Settings that do not load would start the server as the defaults say, not as the user does,
  // and its token would be saved over the user's document.
  auto stored = load_stored(site);
  if (stored) {
    if (!stored->mcp_http_enabled) {
      set_bind_error(*server.bind_error, std::nullopt, nullptr);
      return {};
    }
    stored = ensure_token(std::move(stored).value(), site);
  }
  if (!stored) {
    log_line("start_mcp_http", "not started", stored.error());
    set_bind_error(*server.bind_error, stored.error(), nullptr);
    return Error{stored.error()};
  }
  settings::Settings settings = std::move(stored).value();

  auto host = resolve_mcp_http_host(settings);
  std::uint64_t start = 0;
  set_bind_error(*server.bind_error, host ? std::nullopt : std::optional(host.error()), &start);
  const std::string listen = host ? *host : "127.0.0.1";
  const std::uint16_t port = effective_mcp_http_port(settings);

  brain::EngineStart engine{
      .args = {"--mcp-serve-http", "--host", listen, "--port", std::to_string(port)},
      .env = settings::engine_env_for_profile(settings, settings.default_gbrain),
      .out = platform::Stdio::Null,
      .start_error = "MCP-HTTP-Server nicht startbar: ",
      .where = site.engine};
  // The secrets the server is handed, masked in whatever form its lines show them.
  std::vector<std::string> secrets;
  for (const auto& [name, value] : engine.env) {
    if (names_secret(name)) secrets.push_back(value);
  }
  if (mcp_http_protected(settings)) {
    secrets.push_back(utf8::trim(settings.mcp_http_token));
    engine.env.emplace_back("KORVANE_MCP_HTTP_TOKEN", utf8::trim(settings.mcp_http_token));
    const std::string label = utf8::trim(settings.mcp_http_token_label);
    if (!label.empty()) engine.env.emplace_back("KORVANE_MCP_HTTP_TOKEN_LABEL", label);
  }

  auto child = brain::start_engine(engine);
  if (!child) {
    const std::string text = child.error();
    log_sink(site)(text);
    set_bind_error(*server.bind_error, text, nullptr);
    return {};
  }
  auto error_pipe = child->take_error_output();
  std::string buffered;
  const int fd = error_pipe ? error_pipe->release(buffered) : -1;
  if (fd >= 0) {
    auto finished = std::make_shared<std::promise<void>>();
    OutputReader reader{{}, finished->get_future().share()};
    reader.thread = std::thread([slot = server.bind_error, start, fd, buffered = std::move(buffered),
                                 log = log_sink(site), secrets = std::move(secrets), finished]() mutable {
      log_mcp_http_line(slot, start, fd, std::move(buffered), log, secrets);
      finished->set_value();
    });
    std::lock_guard guard(server.reader_lock);
    if (server.reader && server.reader->thread.joinable()) server.reader->thread.detach();
    server.reader = std::move(reader);
  }
  server.child.hold(std::move(child).value(),
                    platform::ServerRecord{pid_file_of(site), server_identity(script, listen, port)});
  return {};
}

ordered_json mcp_http_status(McpHttp& server, const McpHttpSite& site) {
  const settings::Settings settings = load(site);
  const std::string host = resolve_mcp_http_host(settings).value_or("127.0.0.1");
  const bool running = server.child.running();
  std::optional<std::string> bind_error;
  {
    std::lock_guard guard(server.bind_error->lock);
    bind_error = server.bind_error->text;
  }
  std::string url_host = host;
  if (host == "0.0.0.0") url_host = local_address_towards(site.route_probe).value_or(host);
  const auto port = effective_mcp_http_port(settings);
  ordered_json status;
  status["enabled"] = settings.mcp_http_enabled;
  status["running"] = running;
  status["url"] = "http://" + url_host + ":" + std::to_string(port) + "/mcp";
  status["port"] = port;
  status["protected"] = mcp_http_protected(settings);
  status["bind_mode"] = settings.mcp_http_bind_mode;
  status["bind_error"] = bind_error ? ordered_json(*bind_error) : ordered_json(nullptr);
  return status;
}

}  // namespace korvane::integrations
