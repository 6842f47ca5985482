#include "platform/launch_arguments.hpp"

#include <glib.h>

#include <string_view>

namespace korvane::platform {
namespace {

bool has_scheme(std::string_view text, const std::string& scheme) {
  return text.size() > scheme.size() && text[scheme.size()] == ':' &&
         g_ascii_strncasecmp(text.data(), scheme.c_str(), scheme.size()) == 0;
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
    (deep_link ? out.deep_links : out.start_arguments).push_back(arg);
  }
  return out;
}

}  // namespace korvane::platform
