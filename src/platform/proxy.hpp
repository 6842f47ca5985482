#pragma once
/// The system's proxy configuration as environment pairs for child processes that reach the
/// network (the engine, installers, curl).
///
/// The pairs come in this order where present: HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy,
/// NO_PROXY, no_proxy (0, 4 or 6 of them); each proxy address under both spellings, and a
/// no-proxy list that starts with localhost, 127.0.0.1 and ::1 whenever a proxy is set.
///
/// Where they come from depends on the system: on macOS the output of `scutil --proxy`; on Linux
/// the proxy variables of the program's own environment, else GNOME's proxy settings (only when
/// their schema is installed, in "manual" mode); on Windows nothing. `system_proxy_env` reads them
/// once per process and hands out copies; callers append the copy to their own environment list.
/// Safe from any thread (the first caller reads, the others wait for it).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folders.hpp"

namespace korvane::platform {

using ProxyPairs = std::vector<std::pair<std::string, std::string>>;

/// The cached pairs (read at the first call). Never fails.
ProxyPairs system_proxy_env();

/// Reads the system's configuration now (uncached).
ProxyPairs read_system_proxy();

/// The pairs described by the text output of `scutil --proxy`.
ProxyPairs parse_scutil_proxy(std::string_view text);

/// The pairs from proxy variables of an environment: "HTTPS_PROXY" or "https_proxy",
/// "HTTP_PROXY" or "http_proxy" (the upper-case spelling first, empty counts as unset), and the
/// entries of "NO_PROXY" or "no_proxy". Nothing when neither proxy is set.
ProxyPairs env_proxy_pairs(const platform::EnvLookup& env);

/// GNOME's proxy settings (org.gnome.system.proxy and its "http" and "https" children).
struct GnomeProxySettings {
  std::string mode;  ///< "none", "manual" or "auto"
  std::string http_host;
  int http_port = 0;
  std::string https_host;
  int https_port = 0;
  std::vector<std::string> ignore_hosts;
};

/// The settings through GSettings; none when the schema is not installed.
std::optional<GnomeProxySettings> read_gnome_proxy_settings();
/// The same from a folder of compiled schemas and a key file of values (tests).
std::optional<GnomeProxySettings> read_gnome_proxy_settings_from(const std::string& schema_dir,
                                                                 const std::string& key_file);

/// The pairs GNOME's settings ask for: only in "manual" mode; a proxy counts when its host is
/// not empty and its port not 0; without an https proxy the http proxy serves https as well.
ProxyPairs gnome_proxy_pairs(const GnomeProxySettings& settings);

}  // namespace korvane::platform
