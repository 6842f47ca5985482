#pragma once
/// The embedded web interface: every built asset, compiled into the program, served by exact path
/// on the program's own secure scheme.
///
/// The assets come from the GResource bundle of the korvane_assets library; a program linked
/// without it holds no assets and answers every request with "not found". Pure lookup over
/// constant data, safe from any thread. The GTK layer turns an AssetResponse into the answer of a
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
/// already removed, still percent-encoded, e.g. "/" or "/_app/immutable/start.js").
///
/// One trailing "/" is dropped and the path percent-decoded; the empty path is "/index.html".
/// Then the first asset held under exactly one of these keys answers: the path, the path +
/// ".html", the path + "/index.html", "/fallback.html", the shell of no page in particular (so
/// unknown addresses reach the client router, which shows its 404 page). Nothing is normalised:
/// "..", "." and doubled slashes are plain characters of a key that the store does not hold. Only
/// when even "/fallback.html" is missing the answer is 404 "not found". HTML answers carry the content security policy: scripts
/// only from the program's scheme or with the hash of one of the pages' inline scripts, images
/// from the scheme, data: and blob:, nothing from elsewhere.
AssetResponse serve_asset(std::string_view path);

}  // namespace korvane::config
