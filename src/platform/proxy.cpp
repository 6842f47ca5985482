/*
 * Turns the machine's proxy configuration into environment pairs. Each source is first reduced to
 * the same three inputs, an optional https address, an optional http address and a list of hosts
 * to bypass, and build_pairs alone makes pairs of them. read_system_proxy picks the source by
 * operating system, and system_proxy_env keeps its first answer for the life of the process. The
 * functions that choose the proxies work on plain text, a lookup function or a struct, so they run
 * without scutil or GSettings. A source that cannot be read ends as no pairs, not as an error.
 */
#include "platform/proxy.hpp"

#include <map>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/glib_holders.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace korvane::platform {
namespace {

constexpr const char* kGnomeSchema = "org.gnome.system.proxy";

// The pairs for the proxies found, in their fixed order; nothing without a proxy.
ProxyPairs build_pairs(const std::optional<std::string>& https_url,
                       const std::optional<std::string>& http_url,
                       const std::vector<std::string>& exceptions) {
  ProxyPairs pairs;
  if (https_url) {
    pairs.emplace_back("HTTPS_PROXY", *https_url);
    pairs.emplace_back("https_proxy", *https_url);
  }
  if (http_url) {
    pairs.emplace_back("HTTP_PROXY", *http_url);
    pairs.emplace_back("http_proxy", *http_url);
  }
  // Exceptions alone give an empty result; read_system_proxy relies on this to move on to GNOME
  // when the environment names no proxy.
  if (pairs.empty()) return pairs;
  std::string no_proxy = "localhost,127.0.0.1,::1";
  for (const auto& entry : exceptions) no_proxy += "," + entry;
  pairs.emplace_back("NO_PROXY", no_proxy);
  pairs.emplace_back("no_proxy", no_proxy);
  return pairs;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps its length, so a text shorter than the prefix compares unequal instead of
  // throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> first_set(const platform::EnvLookup& env, const char* upper,
                                     const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = env(name)) {
      auto trimmed = utf8::trim(*value);
      // A value of nothing but blanks counts as unset too, and the lower-case name still gets its
      // turn.
      if (!trimmed.empty()) return trimmed;
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // For "a,,b" (size 4) the ends are 1, 2 and 4; the empty middle entry is dropped and start
  // becomes 5, which ends the loop. Clamping npos to the size matters: npos + 1 would wrap to 0
  // and the loop would start over.
  while (start <= text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    auto entry = utf8::trim(text.substr(start, end - start));
    if (!entry.empty()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

std::string gnome_url(const std::string& host, int port) {
  // An IPv6 address needs brackets before the port.
  const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  // Host "::1" with port 3128 gives "[::1]:3128" after the scheme; a host that already starts with
  // a bracket is left as it is.
  return "http://" + (bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// GSettings aborts on a key that the schema lacks or reads with the wrong type, so every key
// is checked against the installed schema first.
bool key_has_type(GSettingsSchema* schema, const char* key, const char* type) {
  // This test has to come first, because g_settings_schema_get_key itself must not be asked for an
  // unknown key.
  if (!g_settings_schema_has_key(schema, key)) return false;
  GHeld<GSettingsSchemaKey, g_settings_schema_key_unref> schema_key(
      g_settings_schema_get_key(schema, key));
  return g_variant_type_equal(g_settings_schema_key_get_value_type(schema_key.get()),
                              G_VARIANT_TYPE(type));
}

std::string read_string(GSettings* settings, GSettingsSchema* schema, const char* key) {
  // A missing key reads as empty text, which gnome_proxy_pairs takes as "not manual" for the mode
  // and as "no proxy" for a host.
  if (!key_has_type(schema, key, "s")) return {};
  GText value(g_settings_get_string(settings, key));
  return utf8::decode_lossy(value ? value.get() : "");
}

int read_int(GSettings* settings, GSettingsSchema* schema, const char* key) {
  // 0 doubles as "no port": gnome_proxy_pairs does not count a proxy whose port is 0.
  if (!key_has_type(schema, key, "i")) return 0;
  return g_settings_get_int(settings, key);
}

// Asked before g_settings_get_child, which aborts on a child that the schema does not declare.
bool has_child(GSettingsSchema* schema, const char* name) {
  GHeld<gchar*, g_strfreev> children(g_settings_schema_list_children(schema));
  bool found = false;
  for (gchar** child = children.get(); child != nullptr && *child != nullptr; ++child) {
    if (std::string_view(*child) == name) found = true;
  }
  return found;
}

// The host and port of one child ("http", "https"); empty when it is missing.
std::pair<std::string, int> read_child(GSettings* settings, GSettingsSchema* schema,
                                       const char* name) {
  if (!has_child(schema, name)) return {};
  auto child = GObjectPtr<GSettings>::adopt(g_settings_get_child(settings, name));
  if (!child) return {};
  // The child has a schema of its own, and its keys must be checked against that one rather than
  // the parent's. g_object_get hands over a reference, which child_schema releases.
  GSettingsSchema* schema_out = nullptr;
  g_object_get(child.get(), "settings-schema", &schema_out, nullptr);
  GHeld<GSettingsSchema, g_settings_schema_unref> child_schema(schema_out);
  if (!child_schema) return {};
  return {utf8::trim(read_string(child.get(), child_schema.get(), "host")),
          read_int(child.get(), child_schema.get(), "port")};
}

std::optional<GnomeProxySettings> read_gnome(GSettingsSchemaSource* source,
                                             GSettingsBackend* backend) {
  if (source == nullptr) return std::nullopt;
  // The lookup answers null for a schema that is not installed, where g_settings_new would abort
  // the program. TRUE extends the search to the parents of the source.
  GHeld<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, kGnomeSchema, TRUE));
  if (!schema) return std::nullopt;
  // A null backend selects GSettings' default one, so the values are the user's own settings.
  auto settings = GObjectPtr<GSettings>::adopt(g_settings_new_full(schema.get(), backend, nullptr));
  GnomeProxySettings result;
  result.mode = read_string(settings.get(), schema.get(), "mode");
  if (key_has_type(schema.get(), "ignore-hosts", "as")) {
    GHeld<gchar*, g_strfreev> hosts(g_settings_get_strv(settings.get(), "ignore-hosts"));
    for (gchar** host = hosts.get(); host != nullptr && *host != nullptr; ++host) {
      auto entry = utf8::trim(utf8::decode_lossy(*host));
      if (!entry.empty()) result.ignore_hosts.push_back(std::move(entry));
    }
  }
  std::tie(result.http_host, result.http_port) = read_child(settings.get(), schema.get(), "http");
  std::tie(result.https_host, result.https_port) = read_child(settings.get(), schema.get(), "https");
  return result;
}

}  // namespace

ProxyPairs parse_scutil_proxy(std::string_view text) {
  std::map<std::string, std::string> table;
  std::vector<std::string> exceptions;
  bool in_exceptions = false;
  const std::string decoded = utf8::decode_lossy(text);
  for (const auto raw : split_lines(decoded)) {
    const std::string line = utf8::trim(raw);
    // This comes before the colon handling because the line "ExceptionsList : <array> {" has a
    // colon as well. Stored as an ordinary key, it would leave the numbered entries below it to
    // land in the table too.
    if (starts_with(line, "ExceptionsList")) {
      in_exceptions = true;
      continue;
    }
    const auto colon = line.find(':');
    if (in_exceptions) {
      if (starts_with(line, "}")) {
        in_exceptions = false;
      } else if (colon != std::string::npos) {
        // Only the first colon separates index and value, so "2 : fe80::/10" yields "fe80::/10"
        // with its own colons intact.
        auto entry = utf8::trim(std::string_view(line).substr(colon + 1));
        if (!entry.empty()) exceptions.push_back(std::move(entry));
      }
      continue;
    }
    // The opening "<dictionary> {" and the closing brace carry no colon and drop out here.
    if (colon == std::string::npos) continue;
    // Nested blocks land in the same flat table: the last occurrence of a key wins.
    table[utf8::trim(std::string_view(line).substr(0, colon))] =
        utf8::trim(std::string_view(line).substr(colon + 1));
  }
  if (table.empty()) return {};

  // A host alone is not enough, since a proxy can be listed while its switch is off: the enable
  // key must read exactly "1". With "HTTPEnable : 1", "HTTPProxy : proxy" and no port, the address
  // ends in "proxy:8080".
  auto proxy = [&](const char* enable, const char* host_key,
                   const char* port_key) -> std::optional<std::string> {
    const auto on = table.find(enable);
    const auto host = table.find(host_key);
    if (on == table.end() || on->second != "1" || host == table.end() || host->second.empty()) {
      return std::nullopt;
    }
    const auto port = table.find(port_key);
    const std::string port_text =
        port != table.end() && !port->second.empty() ? port->second : "8080";
    return "http://" + host->second + ":" + port_text;
  };
  return build_pairs(proxy("HTTPSEnable", "HTTPSProxy", "HTTPSPort"),
                     proxy("HTTPEnable", "HTTPProxy", "HTTPPort"), exceptions);
}

ProxyPairs env_proxy_pairs(const platform::EnvLookup& env) {
  const auto https = first_set(env, "HTTPS_PROXY", "https_proxy");
  const auto http = first_set(env, "HTTP_PROXY", "http_proxy");
  const auto no_proxy = first_set(env, "NO_PROXY", "no_proxy");
  // Splitting the list and joining it again drops blanks and empty entries: "a, ,b" adds ",a,b"
  // behind the loopback names.
  return build_pairs(https, http, no_proxy ? split_list(*no_proxy) : std::vector<std::string>{});
}

ProxyPairs gnome_proxy_pairs(const GnomeProxySettings& settings) {
  if (settings.mode != "manual") return {};
  std::optional<std::string> http, https;
  if (!settings.http_host.empty() && settings.http_port != 0) {
    http = gnome_url(settings.http_host, settings.http_port);
  }
  if (!settings.https_host.empty() && settings.https_port != 0) {
    https = gnome_url(settings.https_host, settings.https_port);
  } else {
    // An https host with port 0 ends here as well. The reverse is not done: with only an https
    // proxy set, http stays empty and four pairs come out instead of six.
    https = http;
  }
  return build_pairs(https, http, settings.ignore_hosts);
}

std::optional<GnomeProxySettings> read_gnome_proxy_settings() {
  // The default source can be null when the machine has no compiled schemas; read_gnome answers
  // that with none.
  return read_gnome(g_settings_schema_source_get_default(), nullptr);
}

std::optional<GnomeProxySettings> read_gnome_proxy_settings_from(const std::string& schema_dir,
                                                                 const std::string& key_file) {
  GErrorHolder error;
  // The source gets no parent, so the lookup in read_gnome sees only the schemas in schema_dir and
  // not the installed ones.
  GHeld<GSettingsSchemaSource, g_settings_schema_source_unref> source(
      g_settings_schema_source_new_from_directory(schema_dir.c_str(), nullptr, FALSE, error.out()));
  if (!source) return std::nullopt;
  auto backend =
      GObjectPtr<GSettingsBackend>::adopt(g_keyfile_settings_backend_new(key_file.c_str(), "/", nullptr));
  return read_gnome(source.get(), backend.get());
}

ProxyPairs read_system_proxy() {
  switch (platform::os()) {
    case platform::Os::MacOS: {
      platform::Command command;
      command.program = "/usr/sbin/scutil";
      command.args = {"--proxy"};
      auto ran = platform::run(std::move(command));
      if (!ran.ok() || !ran->status.success()) return {};
      return parse_scutil_proxy(utf8::decode_lossy(ran->out));
    }
    case platform::Os::Linux: {
      // Variables the user set for this session win over the desktop's settings.
      if (auto pairs = env_proxy_pairs(platform::process_env()); !pairs.empty()) return pairs;
      // Also reached when the environment sets only NO_PROXY. That value is then left out, and the
      // exceptions come from GNOME's ignore-hosts. The two sources are never merged.
      if (auto gnome = read_gnome_proxy_settings()) return gnome_proxy_pairs(*gnome);
      return {};
    }
    case platform::Os::Windows:
      return {};
  }
  return {};
}

ProxyPairs system_proxy_env() {
  // A change to the settings while the program runs shows up here only after a restart.
  static const ProxyPairs pairs = read_system_proxy();
  return pairs;
}

}  // namespace korvane::platform
