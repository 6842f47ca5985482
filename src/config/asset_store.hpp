#pragma once
/// The embedded web interface: every built asset, compiled into the program, served by exact path
/// on the program's own secure scheme.
///
/// Pure lookup, safe from any thread. The GTK layer turns an AssetResponse into the answer of a
/// scheme request; nothing here touches GTK.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::config {

/// The scheme the windows load their pages from, and the origin of those pages.
inline constexpr std::string_view kAppScheme = "korvane-app";
inline constexpr std::string_view kAppOrigin = "korvane-app://localhost";

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;                                          ///< bytes, possibly binary
  std::vector<std::pair<std::string, std::string>> headers;  ///< e.g. Content-Security-Policy
};

/// Answers a request for `path` (the path of a korvane-app://localhost/... URI, query and fragment
/// already removed, e.g. "/" or "/_app/immutable/start.js").
AssetResponse serve_asset(std::string_view path);

}  // namespace korvane::config
