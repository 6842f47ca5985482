#pragma once
/// Which page may call what over the IPC bridge.
///
/// A call is answered only for a page of the program's own scheme (korvane-app://localhost) in a
/// window with one of the five labels. Program commands (snake_case names) are then open to every
/// such window; framework commands (names with a service prefix, "window.close") also need a grant
/// in the capability. The opener additionally limits the addresses it opens, a window command acts
/// only on the calling window, and a reveal without a file manager opens a folder, never a file.
///
/// Pure data and checks (the reveal fallback looks at the file system); safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::config {

/// A set of grants for named windows. Window names match exactly.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> commands;  ///< granted framework commands
};

struct PermissionSet {
  std::vector<Capability> capabilities;
  std::vector<std::string> opener_url_patterns;  ///< "scheme:*" or "scheme://*"
};

/// The program's permission set: the capability "app-windows" for the five windows.
PermissionSet default_permission_set();

/// True for names of the framework's own services ("event.listen", "window.close").
bool is_framework_command(std::string_view command);

/// Whether the page at `page_uri` in the window `window_label` may call `command`. The refusal
/// text is "Command {command} not allowed by ACL".
Status check_command(const PermissionSet& set, std::string_view window_label,
                     std::string_view page_uri, std::string_view command);

/// Whether the opener may open `url` (schemes compare case-insensitively).
bool opener_allows(const PermissionSet& set, std::string_view url);

/// The same as a refusal for the page: "The opener may not open {url}".
Status check_opener_url(const PermissionSet& set, std::string_view url);

/// The window that "window.close" and "window.hide" act on: always the calling one, whatever
/// the page names.
std::string window_command_target(std::string_view caller_label, std::string_view requested_label);

/// What a reveal opens when no file manager shows the item: the folder part of `path` when it is
/// a folder; none for an empty path or when the folder part is no folder ("/a/doc.pdf/").
std::optional<std::string> reveal_fallback_folder(std::string_view path);

/// True when `uri` is a page of the program's own scheme and host.
bool is_app_page(std::string_view uri);

}  // namespace korvane::config
