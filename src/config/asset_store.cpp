#include "config/asset_store.hpp"

// First form: one plain page until the built web interface is embedded.
namespace korvane::config {

AssetResponse serve_asset(std::string_view path) {
  if (path == "/" || path == "/index.html") {
    return {200, "text/html",
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Korvane</title></head>"
            "<body><h1>Korvane</h1></body></html>",
            {}};
  }
  return {404, "text/plain", "not found", {}};
}

}  // namespace korvane::config
