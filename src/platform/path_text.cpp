#include "platform/path_text.hpp"

#include <glib.h>

#include "base/utf8.hpp"
#include "base/glib_holders.hpp"

namespace korvane::platform {
namespace {

constexpr std::string_view kFileScheme = "file://";

}  // namespace

std::string path_to_text(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  const std::string path(bytes);
  const GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  // Only an absolute path has a URI; a relative one keeps its bytes as the page cannot use it.
  if (!uri) return utf8::decode_lossy(bytes);
  return uri.get();
}

std::string path_from_text(std::string_view text) {
  if (text.substr(0, kFileScheme.size()) != kFileScheme) return std::string(text);
  const std::string uri(text);
  GText hostname;
  const GText filename(g_filename_from_uri(uri.c_str(), hostname.out(), nullptr));
  const bool local = filename && (!hostname || g_strcmp0(hostname.get(), "localhost") == 0);
  return local ? std::string(filename.get()) : uri;
}

}  // namespace korvane::platform
