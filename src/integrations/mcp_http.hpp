#pragma once
/// The engine's MCP HTTP server, run as a child for as long as the program runs: the listening
/// host decided from the settings (loopback, all networks or one IPv4 address, the last two only
/// with a token of at least 32 characters), the access token in the child's environment (never
/// on its command line), its error output copied to the program's and its last line kept as the
/// bind error, both with secrets masked, and the status for the settings view.
///
/// The server never runs without a token: a start switches protection on and fills a blank token
/// with a generated one, saving both by the locked read-change-save of settings.json; with a
/// settings.json that does not load it does not start at all. It runs in
/// its own process group, is stopped by its group, and leaves a pid file in the state folder so
/// that the next start stops a server an earlier run left behind, and only that server.
///
/// Threads: start, stop and status run on their caller's thread (set-up's background work, the
/// exit handler on the main thread, the commands on a worker); starts and stops take turns. One
/// output-reader thread per start; it touches only the bind error. Each slot of `McpHttp` has its
/// own lock and no operation holds two of them at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brain/engine_command.hpp"
#include "platform/held_child.hpp"
#include "platform/process.hpp"
#include "settings/settings.hpp"

namespace korvane::integrations {

/// The bind error slot. Shared with the reader threads, which may outlive a stop; a reader
/// writes only while its start is the current one.
struct BindErrorSlot {
  std::mutex lock;
  std::optional<std::string> text;
  std::uint64_t start = 0;  ///< the current start's number
};

/// An output reader: its thread and the signal that it has finished.
struct OutputReader {
  std::thread thread;
  std::shared_future<void> done;
};

/// The MCP HTTP server's state: the child, its output reader and the bind error.
struct McpHttp {
  std::mutex turn_lock;  ///< held by a whole start or stop
  std::shared_ptr<BindErrorSlot> bind_error = std::make_shared<BindErrorSlot>();
  std::mutex reader_lock;
  std::optional<OutputReader> reader;
  platform::HeldChild child;

  ~McpHttp();
};

/// "8.8.8.8", or the value of `KORVANE_MCP_HTTP_ROUTE_PROBE` when set.
std::string default_route_probe();

/// What start, stop and status look at; the default is the running program.
struct McpHttpSite {
  /// Empty: the program's settings.json, looked up at each call.
  std::filesystem::path settings_file;
  const settings::DefaultsSource* defaults = &settings::system_defaults_source();
  brain::EngineLocation engine;
  /// Empty: "mcp-http.pid" in the state folder.
  std::filesystem::path pid_file;
  /// The address whose route names the machine's own address for "all";
  /// `KORVANE_MCP_HTTP_ROUTE_PROBE` replaces it (the end-to-end tests give loopback).
  std::string route_probe = default_route_probe();
  /// Where the server's lines go ("MCP-HTTP: " and the line); the program's standard error.
  std::function<void(std::string_view)> log;
  /// How long a stop waits for the output reader once the server is gone.
  std::chrono::milliseconds reader_wait{2000};
};

inline constexpr std::uint16_t kDefaultMcpHttpPort = 8765;

/// The listening host, or the text that explains why the server stays on 127.0.0.1.
Result<std::string> resolve_mcp_http_host(const settings::Settings& settings);

/// The setting's port, 8765 for 0.
std::uint16_t effective_mcp_http_port(const settings::Settings& settings);

/// Protection switched on with a token that is not blank.
bool mcp_http_protected(const settings::Settings& settings);

/// 32 random bytes from the system, URL-safe Base64 without padding (43 characters).
std::string generate_mcp_http_token();

/// Stops a running server, then starts one as the settings say. Fails only when settings.json is
/// there but does not load (`settings::kSettingsLeftUnchanged`, also the bind error): then no
/// server starts and the file is left as it is. Every other problem is the bind error alone.
Status start_mcp_http(McpHttp& server, const McpHttpSite& site = {});
/// Stops the server and waits (a bounded time) for its reader. Never fails.
void stop_mcp_http(McpHttp& server, const McpHttpSite& site = {});
/// {enabled, running, url, port, protected, bind_mode, bind_error}.
ordered_json mcp_http_status(McpHttp& server, const McpHttpSite& site = {});

/// The reader's body: the stream's lines, decoded lossily, trimmed and masked (`secrets`, the
/// values the server was handed, and the forms `mask_output_line` masks); each line that is not
/// blank becomes the bind error (while `start` is current) and goes to `log`. Drains to the end
/// of the stream and keeps only the line at hand (a line is cut at 64 KiB). Closes `fd`.
void log_mcp_http_line(const std::shared_ptr<BindErrorSlot>& slot, std::uint64_t start, int fd,
                       std::string buffered, const std::function<void(std::string_view)>& log,
                       const std::vector<std::string>& secrets = {});

/// The local IPv4 address of the route towards `probe` (a UDP connect, nothing sent); none
/// when the system finds none.
std::optional<std::string> local_address_towards(const std::string& probe);

}  // namespace korvane::integrations
