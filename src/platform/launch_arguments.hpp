#pragma once
/// The first launch's command line, sorted: the framework's own option (`--automation`), deep
/// links (addresses of the program's link schemes) and the start arguments that remain.
/// Pure; safe from any thread.

#include <string>
#include <vector>

namespace korvane::platform {

struct LaunchArguments {
  bool automation = false;  ///< WebKitWebDriver may drive the web views
  std::vector<std::string> start_arguments;
  std::vector<std::string> deep_links;  ///< as text: bytes that are not UTF-8 percent-encoded
};

/// `args` without the program's path. Schemes compare case-insensitively.
LaunchArguments split_launch_arguments(const std::vector<std::string>& args,
                                       const std::vector<std::string>& deep_link_schemes);

}  // namespace korvane::platform
