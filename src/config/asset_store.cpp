/*
 * Serves the web interface from the resources embedded in the program, with a content security
 * policy on HTML pages. The first request builds a store of the embedded keys, the hashes of the
 * pages' inline scripts and the policy made from them; later requests only read it. serve_asset
 * turns a request path into candidate keys, takes the first one the store holds and reads its
 * bytes afresh.
 */
#include "config/asset_store.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "base/log.hpp"
#include "base/glib_holders.hpp"

namespace korvane::config {
namespace {

// Where the build puts the web interface inside the program's resources (cmake/web.cmake).
constexpr std::string_view kResourceRoot = "/de/talvik/korvane/web";

std::string resource_path(std::string_view key) {
  return std::string(kResourceRoot) + std::string(key);
}

std::optional<std::string> read_resource(const std::string& key) {
  GErrorHolder error;
  GHeld<GBytes, g_bytes_unref> bytes(
      g_resources_lookup_data(resource_path(key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
  // The log line gives GLib's message when there is one, otherwise the key.
  if (!bytes) {
    log_line("serve_asset", "embedded asset unreadable", error ? error.message() : key);
    return std::nullopt;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // The bytes are copied because the GBytes reference ends with this function.
  return std::string(data, size);
}

// Keys of every file below `folder` (a key prefix ending in "/").
void collect_keys(const std::string& folder, std::unordered_set<std::string>& keys) {
  GHeld<gchar*, g_strfreev> children(g_resources_enumerate_children(
      resource_path(folder).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!children) return;
  for (gchar** child = children.get(); *child != nullptr; ++child) {
    std::string key = folder + *child;
    // GLib marks a folder among the children with a trailing slash, which is also the form the
    // recursive call needs: "/" and "assets/" give "/assets/".
    if (key.back() == '/') {
      collect_keys(key, keys);
    } else {
      keys.insert(std::move(key));
    }
  }
}

// Gives the form script-src expects, quotes included. The browser hashes the exact text between
// the tags, so the input must not be trimmed or changed in any way.
std::string sha256_source(std::string_view text) {
  GHeld<GChecksum, g_checksum_free> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  // An in-out value: the buffer's size going in, the number of bytes written coming out.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  GText base64(g_base64_encode(digest, length));
  return "'sha256-" + std::string(base64.get()) + "'";
}

// The contents of the script elements without a src attribute. The build writes plain lower-case
// tags, so a literal scan finds them.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  // The results are views into the page, so they must be used while its text is still alive, as
  // load_store does.
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', pos);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = html.find("</script", tag_end);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(pos, tag_end - pos);
    // The leading space keeps an attribute such as data-src from being taken for src.
    if (tag.find(" src=") == std::string_view::npos) {
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    // Continuing at the closing tag skips the script's own text, so a "<script" inside it starts
    // no new element.
    pos = close;
  }
  return scripts;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Scripts get no 'unsafe-inline', so an inline script runs only if its hash is listed here.
std::string build_policy(const std::vector<std::string>& hashes) {
  const std::string self = std::string(kAppScheme) + ":";
  std::string scripts = self;
  for (const auto& hash : hashes) scripts += " " + hash;
  // Styles may stay inline: the framework writes style attributes from markup, and a style can
  // reach nothing outside the scheme past img-src and font-src.
  return "default-src " + self + "; script-src " + scripts + "; style-src " + self +
         " 'unsafe-inline'; img-src " + self + " data: blob:; font-src " + self +
         " data:; media-src " + self + " blob:; object-src 'none'; base-uri 'none'; "
         "frame-ancestors 'none'";
}

struct Store {
  std::unordered_set<std::string> keys;
  std::vector<std::string> script_hashes;
  std::string policy;
};

Store load_store() {
  Store store;
  collect_keys("/", store.keys);
  if (store.keys.empty()) log_line("serve_asset", "no embedded web interface");
  // One policy goes out with each HTML page, so the hashes of all pages are pooled. They come from
  // the embedded text itself, and a changed script needs no edit here.
  for (const auto& key : store.keys) {
    if (!ends_with(key, ".html")) continue;
    const auto html = read_resource(key);
    if (!html) continue;
    for (auto script : inline_scripts(*html)) store.script_hashes.push_back(sha256_source(script));
  }
  // The key set has no fixed order, and unique removes only neighbours, so sorting comes first. It
  // also gives the same policy text on each run.
  std::sort(store.script_hashes.begin(), store.script_hashes.end());
  store.script_hashes.erase(std::unique(store.script_hashes.begin(), store.script_hashes.end()),
                            store.script_hashes.end());
  store.policy = build_policy(store.script_hashes);
  return store;
}

const Store& store() {
  // Built once on the first call, with other threads waiting for it. What the resources hold at
  // that moment stays in force until the program ends.
  static const Store instance = load_store();
  return instance;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is: such a key is simply not held.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%20" gives 2 * 16 + 0 = 32, a space. Decoding happens once: "%2541" becomes "%41" and
        // stays so.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

std::string mime_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view extension = key.substr(dot + 1);
  if (extension == "html") return "text/html";
  if (extension == "js") return "text/javascript";
  if (extension == "css") return "text/css";
  if (extension == "json") return "application/json";
  if (extension == "png") return "image/png";
  // Extensions are matched in lower case only, and a file type without a line above goes out as
  // plain bytes.
  return "application/octet-stream";
}

}  // namespace

AssetResponse serve_asset(std::string_view path) {
  // Removed before decoding, so "/notes/" and "/notes" ask for the same page, and "/" becomes
  // empty and then "/index.html".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.empty()) name = "/index.html";
  if (name.front() != '/') name.insert(name.begin(), '/');

  const Store& assets = store();
  // Exact names come first: "/notes" tries "/notes", "/notes.html", "/notes/index.html" and then
  // the fallback page. An unknown path therefore gets the fallback with status 200, if the build
  // holds one.
  for (const std::string& key : {name, name + ".html", name + "/index.html", std::string("/fallback.html")}) {
    if (!assets.keys.contains(key)) continue;
    auto body = read_resource(key);
    // A key that is held but cannot be read ends in the 404 below; the remaining candidates are
    // not tried.
    if (!body) break;
    AssetResponse response{200, mime_for(key), std::move(*body), {}};
    if (ends_with(key, ".html")) {
      response.headers.emplace_back("Content-Security-Policy", assets.policy);
    }
    return response;
  }
  return {404, "text/plain", "not found", {}};
}

}  // namespace korvane::config
