#include "platform/path_text.hpp"

#include <glib.h>

#include "base/utf8.hpp"

namespace korvane::platform {
namespace {

constexpr std::string_view kFileScheme = "file://";

}  // namespace

std::string path_to_text(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  const std::string path(bytes);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Only an absolute path has a URI; a relative one keeps its bytes as the page cannot use it.
  if (!uri) return utf8::decode_lossy(bytes);
  std::string text = uri;
  g_free(uri);
  return text;
}

std::string path_from_text(std::string_view text) {
  if (text.substr(0, kFileScheme.size()) != kFileScheme) return std::string(text);
  const std::string uri(text);
  gchar* hostname = nullptr;
  gchar* filename = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
  const bool local = filename && (!hostname || g_strcmp0(hostname, "localhost") == 0);
  std::string bytes = local ? std::string(filename) : uri;
  g_free(filename);
  g_free(hostname);
  return bytes;
}

}  // namespace korvane::platform
