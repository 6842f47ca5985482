#include "platform/launch_arguments.hpp"

#include <glib.h>

#include <string_view>

#include "base/utf8.hpp"

namespace korvane::platform {
namespace {

bool has_scheme(std::string_view text, const std::string& scheme) {
  return text.size() > scheme.size() && text[scheme.size()] == ':' &&
         g_ascii_strncasecmp(text.data(), scheme.c_str(), scheme.size()) == 0;
}

// A link is text, and one that is not UTF-8 would lose its bytes to replacement characters on its
// way to the handler. Its bytes above ASCII are percent-encoded, as the address's own parser
// writes them for valid UTF-8 too, so that a path in it keeps every byte.
std::string link_text(const std::string& arg) {
  if (utf8::is_valid(arg)) return arg;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

LaunchArguments split_launch_arguments(const std::vector<std::string>& args,
                                       const std::vector<std::string>& deep_link_schemes) {
  LaunchArguments out;
  for (const auto& arg : args) {
    if (arg == "--automation") {
      out.automation = true;
      continue;
    }
    bool deep_link = false;
    for (const auto& scheme : deep_link_schemes) deep_link = deep_link || has_scheme(arg, scheme);
    if (deep_link) {
      out.deep_links.push_back(link_text(arg));
    } else {
      out.start_arguments.push_back(arg);
    }
  }
  return out;
}

}  // namespace korvane::platform
